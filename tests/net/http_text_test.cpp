#include <gtest/gtest.h>

#include <cmath>

#include "net/http_client.h"
#include "net/http_date.h"
#include "net/http_url.h"

namespace quor {
namespace {

TEST(PercentEncodeUrl, EscapesExactlyTheUnsafeBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"http://host/a b_c~d.dat", "http://host/a%20b%5Fc%7Ed.dat"},
      {"http://host/%20", "http://host/%2520"},
      {"http://host/Игра/А.dat", "http://host/%C8%E3%F0%E0/%C0.dat"},
      {"http://u:p@host:8080/x?y=1&z=(2)!$',;*+#@", "http://u:p@host:8080/x?y=1&z=(2)!$',;*+#@"},
      {"\"<>[\\]^`{|}\x7F\x01", "%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7F%01"},
      // The brackets of an IPv6 literal host stay, and only they.
      {"http://[::1]:81/[a]", "http://[::1]:81/%5Ba%5D"},
      {"HTTPS://u:p@[::ffff:127.0.0.1]/x", "HTTPS://u:p@[::ffff:127.0.0.1]/x"},
      {"http://h[::1]/", "http://h%5B::1%5D/"},
      {"http://[::1/", "http://%5B::1/"},
      {"ftp://[::1]/", "ftp://%5B::1%5D/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentEncodeUrl(c.in), c.out);
  }
}

TEST(HttpUrl, SplitsAddressesAndBuildsTheRequest) {
  THttpClient client;
  client.RangeStart = 1808;
  EXPECT_EQ(client.BuildRequest("http://user:pa%20ss@example.test:8080/dir/file.lzma?v=2"),
            "GET /dir/file.lzma?v=2 HTTP/1.1\r\n"
            "Host: example.test:8080\r\n"
            "Authorization: Basic dXNlcjpwYSBzcw==\r\n"  // user:pa ss
            "Keep-Alive: 300\r\n"
            "Connection: keep-alive\r\n"
            "Range: bytes=1808-\r\n"
            "User-Agent: QuorUpdater/1.0\r\n\r\n");
  client.RangeStart = 0;
  EXPECT_EQ(client.BuildRequest("HTTP://Example.test"),
            "GET / HTTP/1.1\r\nHost: Example.test\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n"
            "User-Agent: QuorUpdater/1.0\r\n\r\n");
  // A document asked about by date, in gzip.
  client.IfModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
  client.AcceptGzip = true;
  EXPECT_EQ(client.BuildRequest("http://example.test/patchlist.xml"),
            "GET /patchlist.xml HTTP/1.1\r\nHost: example.test\r\nKeep-Alive: 300\r\n"
            "Connection: keep-alive\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Accept-Encoding: gzip\r\nUser-Agent: QuorUpdater/1.0\r\n\r\n");
  client.IfModifiedSince.clear();
  client.AcceptGzip = false;

  THttpUrl url;
  ASSERT_TRUE(ParseHttpUrl("http://[::1]:81/x", url));
  EXPECT_EQ(url.Host, "::1");
  EXPECT_EQ(url.Port, 81);
  ASSERT_TRUE(ParseHttpUrl("http://h?q", url));
  EXPECT_EQ(url.Target, "/?q");
  ASSERT_TRUE(ParseHttpUrl("HTTPS://h/x", url));
  EXPECT_TRUE(url.Tls);
  EXPECT_EQ(url.Port, 443);
  EXPECT_EQ(HostAndPort(url), "h");
  ASSERT_TRUE(ParseHttpUrl("https://[::1]:80/", url));
  EXPECT_EQ(HostAndPort(url), "[::1]:80");
  for (const char* bad :
       {"https:/h/", "ftp://h/", "http://", "http://:80/", "http://h:0/", "http://h:65536/",
        "http://h:8x/", "http://::1/", "http://::1:80/", "http://::ffff:127.0.0.1:80/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHttpUrl(bad, url));
    EXPECT_EQ(client.BuildRequest(bad), "");
  }
}

TEST(HttpUrl, BuildsNoRequestThatCouldCarryAnother) {
  THttpClient client;
  for (const char* bad : {
           "http://host/a b",                 // a blank would end the target early
           "http://host/a\r\nX-Injected: 1",  // a line break would start a header
           "http://host/a\nb",
           "http://host/\x01",
           "http://host/\x7F",
           "http://host/\xD0\x98",
           "http://ho\r\nX-Injected: 1/",  // the same in the Host line
           "http://ho st/",
           "http://host\"/",
           "http://h<o>st/",
           "http://[::1\r\n]/",
           "http://[::1 ]/",
           "http://[fe80::1%eth0]/",
           "http://h\xC3\xA9/",
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_EQ(client.BuildRequest(bad), "");
  }
  client.UserAgent = "Agent\r\nX-Injected: 1";
  EXPECT_EQ(client.BuildRequest("http://host/"), "");
  client.UserAgent = kProductAgent;
  client.IfModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT\r\nX-Injected: 1";
  EXPECT_EQ(client.BuildRequest("http://host/"), "");
}

TEST(HttpDate, ReadsTheThreeFormsAndZones) {
  TDateTime expected = 0;
  ASSERT_TRUE(TryEncodeDateTime({1994, 11, 6, 8, 49, 37, 0}, expected));
  struct Case {
    const char* text;
    double offset_hours;  // expected = 1994-11-06 08:49:37 UTC + offset
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},    {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
      {"Sun Nov  6 08:49:37 1994", 0},         {"  Sun, 06 Nov 1994 08:49:37 UTC  ", 0},
      {"Sun, 06 Nov 1994 08:49:37 +0300", -3}, {"Sun, 06 Nov 1994 08:49:37 -0130", 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(ParseHttpDateUtc(c.text), expected + c.offset_hours / 24, 1e-9);
  }
  TDateTime y2k = 0;
  ASSERT_TRUE(TryEncodeDateTime({2021, 1, 2, 3, 4, 5, 0}, y2k));
  EXPECT_NEAR(ParseHttpDateUtc("Saturday, 02-Jan-21 03:04:05 GMT"), y2k, 1e-9);
  TDateTime defaults = 0;
  ASSERT_TRUE(TryEncodeDateTime({1980, 1, 1, 0, 0, 0, 0}, defaults));
  EXPECT_NEAR(ParseHttpDateUtc("nonsense"), defaults, 1e-9);
  EXPECT_EQ(ParseHttpDateUtc(""), 0);
  EXPECT_EQ(ParseHttpDateLocal("   "), 0);
  EXPECT_NEAR(ParseHttpDateLocal(cases[0].text), expected + CurrentUtcOffsetMinutes() / 1440.0,
              1e-9);
}

TEST(HttpDate, WritesWhatItReadsInWholeSecondsNeverLater) {
  struct Case {
    TDateTimeParts parts;
    const char* text;
  };
  const Case cases[] = {
      {{1994, 11, 6, 8, 49, 37, 0}, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {{2024, 2, 29, 23, 59, 59, 999}, "Thu, 29 Feb 2024 23:59:59 GMT"},  // the fraction dropped
      {{2010, 3, 7, 18, 5, 9, 400}, "Sun, 07 Mar 2010 18:05:09 GMT"},
      {{1900, 1, 1, 0, 0, 0, 0}, "Mon, 01 Jan 1900 00:00:00 GMT"},
      {{9999, 12, 31, 23, 59, 59, 0}, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = 0;
    ASSERT_TRUE(TryEncodeDateTime(c.parts, value));
    EXPECT_EQ(FormatHttpDateUtc(value), c.text);
    EXPECT_LE(ParseHttpDateUtc(c.text), value + 1e-9);
    // Local dates go back by the offset in force now, as ParseHttpDateLocal shifts them.
    EXPECT_EQ(FormatHttpDateLocal(ParseHttpDateLocal(c.text)), c.text);
  }
  // A stored date is outside input: what is no date in the years HTTP can say gives none.
  for (const TDateTime bad : {-1.0, 0.0, 1.0, 3e6, 1e300, -1e300, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FormatHttpDateUtc(bad), "");
  }
}

}  // namespace
}  // namespace quor
