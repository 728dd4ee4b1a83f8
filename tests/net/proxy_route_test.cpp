#include "net/proxy_route.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "net/proxy_rules.h"

namespace quor {
namespace {

struct TAddressCase {
  const char* Text;
  bool Valid;
  const char* Host = nullptr;
  uint16_t Port = 0;
  const char* User = nullptr;  // null: no credentials
  const char* Password = nullptr;
};

constexpr TAddressCase kAddressCases[] = {
    {"http://proxy.example:3128", true, "proxy.example", 3128, nullptr, nullptr},
    {"HTTP://Proxy_1.corp/", true, "Proxy_1.corp", 8080, nullptr, nullptr},
    {"proxy:1", true, "proxy", 1, nullptr, nullptr},
    {"10.0.0.1:65535", true, "10.0.0.1", 65535, nullptr, nullptr},
    {"http://[::1]:3128", true, "::1", 3128, nullptr, nullptr},
    {"[2001:db8::ffff:10.0.0.1]", true, "2001:db8::ffff:10.0.0.1", 8080, nullptr, nullptr},
    {"http://user@proxy", true, "proxy", 8080, "user", ""},
    {"http://us%65r:p%40ss%3Aw%20rd@proxy:80", true, "proxy", 80, "user", "p@ss:w rd"},
    {"u:@[fe80::1]:81/", true, "fe80::1", 81, "u", ""},
    // Another scheme, a path, a query, blanks.
    {"", false},
    {"https://proxy:443", false},
    {"socks5://proxy:1080", false},
    {"http://proxy:80/path", false},
    {"http://proxy//", false},
    {"http://proxy?x", false},
    {" http://proxy", false},
    {"http://pro xy:80", false},
    {"http://proxy:80\r\nX-Injected: 1", false},
    // Ports.
    {"http://proxy:0", false},
    {"http://proxy:65536", false},
    {"http://proxy:", false},
    {"http://proxy:+80", false},
    {"http://proxy:000080", false},
    // Hosts: malformed, or numbers a resolver reads another way.
    {"http://", false},
    {"http://:80", false},
    {"http://-proxy", false},
    {"http://proxy..corp", false},
    {"http://[::1", false},
    {"http://::1:80", false},
    {"http://[1.2.3.4]:80", false},
    {"http://[::1::2]", false},
    {"http://[1:2:3:4:5:6:7:8:9]", false},
    {"http://[12345::1]", false},
    {"http://127.1:80", false},
    {"http://0x7f.0.0.1", false},
    {"http://010.0.0.1", false},
    {"http://256.0.0.1", false},
    {"http://1.2.3.4.5", false},
    // Credentials: malformed escapes, control bytes, a user with ':', stray '@'.
    {"http://user:p%4@proxy", false},
    {"http://user:p%zz@proxy", false},
    {"http://user:p%0A@proxy", false},
    {"http://us%3Aer:pw@proxy", false},
    {"http://@proxy", false},
    {"http://:pw@proxy", false},
    {"http://a@b@proxy", false},
    {"http://us/er@proxy", false},
};

TEST(ProxyAddress, ReadsOnlyPlainHttpProxyAddresses) {
  for (const TAddressCase& c : kAddressCases) {
    SCOPED_TRACE(c.Text);
    TProxy proxy;
    proxy.Host = "left over";
    ASSERT_EQ(ParseProxyAddress(c.Text, proxy), c.Valid);
    if (!c.Valid) {
      EXPECT_EQ(proxy.Host, "");  // nothing of a refused address is kept
      EXPECT_FALSE(proxy.HasCredentials);
      continue;
    }
    EXPECT_EQ(proxy.Host, c.Host);
    EXPECT_EQ(proxy.Port, c.Port);
    EXPECT_EQ(proxy.HasCredentials, c.User != nullptr);
    EXPECT_EQ(proxy.User, c.User ? c.User : "");
    EXPECT_EQ(proxy.Password, c.Password ? c.Password : "");
  }
}

TEST(ProxyAddress, LengthIsBounded) {
  TProxy proxy;
  const std::string longest = "http://" + std::string(kMaxProxyAddress - 12, 'u') + "@p:80";
  ASSERT_EQ(longest.size(), kMaxProxyAddress);
  EXPECT_TRUE(ParseProxyAddress(longest, proxy));
  EXPECT_FALSE(ParseProxyAddress(longest + "0", proxy));
}

TEST(ProxyAddress, AuthorizationLineCarriesTheDecodedCredentials) {
  TProxy proxy;
  EXPECT_EQ(ProxyAuthorizationLine(proxy), "");
  // The example pair of the Basic scheme's definition.
  ASSERT_TRUE(ParseProxyAddress("http://Aladdin:open%20sesame@proxy:3128", proxy));
  EXPECT_EQ(ProxyAuthorizationLine(proxy),
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");
  ASSERT_TRUE(ParseProxyAddress("http://user@proxy", proxy));
  EXPECT_EQ(ProxyAuthorizationLine(proxy), "Proxy-Authorization: Basic dXNlcjo=\r\n");
}

struct TNoProxyCase {
  const char* List;
  const char* Url;
  bool Exempt;
};

constexpr TNoProxyCase kNoProxyCases[] = {
    {"*", "http://anything.example/", true},
    {"a.test, *", "https://b.test/", true},
    {"example.com", "http://example.com/x", true},
    {"example.com", "http://a.b.EXAMPLE.com/x", true},
    {".example.com", "http://example.com/", true},
    {".example.com", "http://a.example.com/", true},
    {"*.example.com", "http://a.example.com/", true},
    {"example.com", "http://badexample.com/", false},
    {"example.com", "http://example.com.evil.test/", false},
    {"example.com.", "http://a.example.com./", true},
    {"other.test\texample.com", "http://example.com/", true},
    {"other.test,,example.com", "http://example.com/", true},
    {"", "http://example.com/", false},
    {" , ", "http://example.com/", false},
    {"10.0.0.1", "http://10.0.0.1:8080/", true},
    {"0.0.1", "http://10.0.0.1/", false},
    {"10.0.0.1", "http://10.0.0.10/", false},
    {"::1", "http://[::1]:80/", true},
    {"[::1]", "http://[::1]/", true},
    {"[::1]:443", "https://[::1]/", true},
    {"[::1]:443", "http://[::1]/", false},
    {"example.com:8080", "http://example.com:8080/", true},
    {"example.com:8080", "http://example.com/", false},
    {"example.com:443", "https://a.example.com/", true},
    {"example.com:bad", "http://example.com/", false},
};

TEST(NoProxy, ExemptsNamesOnLabelBoundariesAddressesExactlyAndPortsWhenGiven) {
  for (const TNoProxyCase& c : kNoProxyCases) {
    SCOPED_TRACE(std::string(c.List) + " / " + c.Url);
    TProxyTarget target;
    ASSERT_TRUE(ParseProxyTarget(c.Url, target));
    EXPECT_EQ(NoProxyMatches(c.List, target), c.Exempt);
  }
}

struct TEnvironmentCase {
  const char* Name;
  std::map<std::string, std::string> Variables;
  const char* Url;
  const char* ProxyHost;  // null: direct
};

const TEnvironmentCase kEnvironmentCases[] = {
    {"http uses http_proxy", {{"http_proxy", "http://lower:1"}}, "http://s/", "lower"},
    {"HTTP_PROXY is never read",
     {{"HTTP_PROXY", "http://upper:1"}, {"HTTPS_PROXY", "http://secure:1"}},
     "http://s/",
     nullptr},
    {"https does not use http_proxy", {{"http_proxy", "http://lower:1"}}, "https://s/", nullptr},
    {"lower case first",
     {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}},
     "https://s/",
     "lower"},
    {"upper case when lower is unset", {{"HTTPS_PROXY", "http://upper:1"}}, "https://s/", "upper"},
    {"empty counts as unset",
     {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:1"}},
     "https://s/",
     "upper"},
    {"no_proxy exempts", {{"http_proxy", "p:1"}, {"no_proxy", "s"}}, "http://s/", nullptr},
    {"NO_PROXY exempts", {{"http_proxy", "p:1"}, {"NO_PROXY", "s"}}, "http://s/", nullptr},
    {"no_proxy over NO_PROXY",
     {{"http_proxy", "p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "s"}},
     "http://s/",
     "p"},
    {"an exempt host never reads the proxy",
     {{"http_proxy", "socks5://p:1"}, {"no_proxy", "*"}},
     "http://s/",
     nullptr},
    {"blanks around the value", {{"http_proxy", " http://p:1/\n"}}, "http://s/", "p"},
};

TEST(ProxyEnvironment, PicksTheVariableForTheSchemeLowerCaseFirst) {
  for (const TEnvironmentCase& c : kEnvironmentCases) {
    SCOPED_TRACE(c.Name);
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.Variables.find(name);
      return found == c.Variables.end() ? nullptr : found->second.c_str();
    };
    TProxyTarget target;
    ASSERT_TRUE(ParseProxyTarget(c.Url, target));
    const std::optional<TProxy> proxy = ProxyFromEnvironment(target, lookup);
    ASSERT_EQ(proxy.has_value(), c.ProxyHost != nullptr);
    if (proxy) {
      EXPECT_EQ(proxy->Host, c.ProxyHost);
    }
  }
}

TEST(ProxyEnvironment, AnUnusableAddressFailsWithoutShowingIt) {
  const auto lookup = [](const char* name) -> const char* {
    return std::string_view(name) == "https_proxy" ? "socks5://agent:s3cret@p:1" : nullptr;
  };
  TProxyTarget target;
  ASSERT_TRUE(ParseProxyTarget("https://server/file", target));
  try {
    ProxyFromEnvironment(target, lookup);
    FAIL() << "no error";
  } catch (const TProxySettingError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("https_proxy"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("agent"), std::string::npos) << message;
  }
}

TEST(ResolveProxy, TheOptionsSettingWinsAndABadOneFailsTheRequest) {
  // These hold whatever the system's settings are: the options decide first.
  std::optional<TProxy> proxy = ResolveProxy("https://server/file", "http://cfg:3128");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->Host, "cfg");
  EXPECT_EQ(proxy->Port, 3128);
  proxy = ResolveProxy("http://localhost/file", "  cfg:1 ");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->Host, "cfg");
  EXPECT_FALSE(ResolveProxy("http://server/file", "direct"));
  EXPECT_FALSE(ResolveProxy("https://server/file", " DIRECT\t"));
  EXPECT_FALSE(ResolveProxy("ftp://server/file", "http://cfg:1"));
  proxy = ResolveProxy("http://[::ffff:127.0.0.1]:8/file", "http://cfg:1");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->Host, "cfg");
  // An address that does not read never goes around the proxy.
  EXPECT_THROW(ResolveProxy("http://::ffff:127.0.0.1:8/file", "http://cfg:1"), TSocketError);

  for (const char* bad :
       {"socks5://agent:s3cret@cfg:1", "http://agent:s3cret@cfg:0", "cfg:80/path"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsUsableProxySetting(bad));
    try {
      ResolveProxy("http://server/file", bad);
      FAIL() << "went out without the proxy";
    } catch (const TProxySettingError& error) {
      EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
    }
  }
  for (const char* usable : {"", " ", "direct", "http://u:p@cfg:1/"}) {
    SCOPED_TRACE(usable);
    EXPECT_TRUE(IsUsableProxySetting(usable));
  }
}

struct TTargetCase {
  const char* Url;
  bool Valid;
  bool Https = false;
  const char* Host = nullptr;
  uint16_t Port = 0;
};

constexpr TTargetCase kTargetCases[] = {
    {"http://Server.Example/path", true, false, "server.example", 80},
    {"HTTPS://server:8443?q", true, true, "server", 8443},
    {"https://user:pw@[::1]/x", true, true, "::1", 443},
    {"http://u@p@host:81#f", true, false, "host", 81},
    {"ftp://server/", false},
    {"http://", false},
    {"http://host:99999/", false},
    {"http://[::1/", false},
    {"http://::1/", false},
};

TEST(ProxyTarget, TakesSchemeHostAndPortOfTheAddress) {
  for (const TTargetCase& c : kTargetCases) {
    SCOPED_TRACE(c.Url);
    TProxyTarget target;
    ASSERT_EQ(ParseProxyTarget(c.Url, target), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(target.Https, c.Https);
    EXPECT_EQ(target.Host, c.Host);
    EXPECT_EQ(target.Port, c.Port);
  }
}

struct TListCase {
  const char* List;
  bool Https;
  const char* Entry;
};

constexpr TListCase kListCases[] = {
    {"proxy:80", false, "proxy:80"},
    {"proxy:80", true, "proxy:80"},
    {"http=hp:1;https=sp:2", false, "hp:1"},
    {"http=hp:1;https=sp:2", true, "sp:2"},
    {"HTTPS=sp:2 ftp=fp:3", true, "sp:2"},
    {"http=hp:1;ftp=fp:3", true, ""},
    {"socks=s:1;;https=http://sp:2", true, "http://sp:2"},
    {"", false, ""},
};

TEST(WindowsProxyList, PicksTheEntryForTheScheme) {
  for (const TListCase& c : kListCases) {
    SCOPED_TRACE(c.List);
    EXPECT_EQ(ProxyListEntry(c.List, c.Https), c.Entry);
  }
}

constexpr TNoProxyCase kBypassCases[] = {
    {"<local>", "http://intranet/", true},
    {"<local>", "http://intranet.corp/", false},
    {"<local>", "http://[fe80::1]/", false},
    {"*.corp", "http://a.b.CORP/", true},
    {"*.corp", "http://corp/", false},
    {"10.*", "http://10.1.2.3/", true},
    {"10.*", "http://110.1.2.3/", false},
    {"*mid*", "http://amidb.test/", true},
    {"a*b*c", "http://aXbYc/", true},
    {"a*b*c", "http://aXbYcd/", false},
    {"other;server.test", "http://server.test/", true},
    {"https://server.test", "http://server.test/", false},
    {"https://server.test", "https://server.test/", true},
    {"server.test:8080", "http://server.test:8080/", true},
    {"server.test:8080", "http://server.test/", false},
    // Loopback goes direct unless the list says otherwise.
    {"", "http://127.0.0.1:8080/", true},
    {"", "http://localhost/", true},
    {"", "http://[::1]/", true},
    {"<-loopback>", "http://127.0.0.1/", false},
    {"", "http://server.test/", false},
};

TEST(WindowsBypassList, MatchesLocalNamesWildcardsAndLoopback) {
  for (const TNoProxyCase& c : kBypassCases) {
    SCOPED_TRACE(std::string(c.List) + " / " + c.Url);
    TProxyTarget target;
    ASSERT_TRUE(ParseProxyTarget(c.Url, target));
    EXPECT_EQ(BypassListMatches(c.List, target), c.Exempt);
  }
}

TEST(WindowsBypassList, WildcardsCostAtMostTheProductOfTheLengths) {
  // Naive backtracking over many stars takes exponential time on a near miss.
  const std::string pattern = std::string(2000, '*') + "b";
  const std::string host = std::string(250, 'a');
  TProxyTarget target;
  ASSERT_TRUE(ParseProxyTarget("http://" + host + "/", target));
  EXPECT_FALSE(BypassListMatches(pattern, target));
}

}  // namespace
}  // namespace quor
