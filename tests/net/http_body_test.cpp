#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"
#include "support/http_test_server.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::RandomBytes;
using test::THttpTestServer;
using test::TScriptedResponse;

std::string ReadAllOf(THttpBody& body) {
  body.Seek(0);
  std::string bytes(static_cast<size_t>(body.Size()), '\0');
  EXPECT_EQ(body.Read(bytes.data(), bytes.size()), bytes.size());
  return bytes;
}

TEST(HttpBody, BehavesAsAnInMemoryStream) {
  THttpBody body;
  EXPECT_EQ(body.Size(), 0);
  body.Write("hello world", 11);
  EXPECT_EQ(body.Position(), 11);
  EXPECT_EQ(body.View(), "hello world");

  body.Seek(6);
  body.Write("there", 5);
  EXPECT_EQ(body.View(), "hello there");
  char two[2];
  body.Seek(9);
  EXPECT_EQ(body.Read(two, 5), 2u);  // short only at the end
  EXPECT_EQ(std::string(two, 2), "re");
  EXPECT_EQ(body.Read(two, 2), 0u);

  body.SetSize(5);
  EXPECT_EQ(body.Position(), 11);  // SetSize leaves the position alone
  EXPECT_EQ(body.View(), "hello");
  EXPECT_THROW(body.Seek(-1), std::runtime_error);
  EXPECT_THROW(body.SetSize(-1), std::runtime_error);
}

TEST(HttpBody, BytesThatComeIntoViewReadAsZero) {
  // The storage outlives what it held; an earlier piece must never show through.
  THttpBody body;
  body.Write("abcdefgh", 8);
  body.SetSize(2);
  body.SetSize(5);
  EXPECT_EQ(body.View(), std::string("ab\0\0\0", 5));

  body.SetSize(0);
  body.Seek(3);
  body.Write("xy", 2);
  EXPECT_EQ(body.View(), std::string("\0\0\0xy", 5));
}

// A body of many pieces, taken by the hook the way the download worker takes it, or left
// to pile up: both see exactly the bytes that were sent.
TEST(HttpBody, ClientHandsOverEveryPieceWhetherTakenOrLeft) {
  THttpTestServer server;
  TScriptedResponse response;
  // More than two receives' worth, so both receive areas are used and reused.
  response.Body =
      RandomBytes(2 * THttpClient::kReceiveSize + 5 * THttpClient::kPieceSize + 12345, 21);
  server.Route("/piece", response);

  struct Case {
    const char* name;
    bool take;
  };
  for (const Case c : {Case{"taken at every receive", true}, Case{"left in the buffer", false}}) {
    SCOPED_TRACE(c.name);
    THttpClient http;
    http.TimeoutMs = 20000;
    std::string taken;
    size_t largest = 0;
    http.OnStatus = [&](THttpStatusReason reason) {
      if (!c.take || reason != THttpStatusReason::ReadCount) return;
      largest = std::max(largest, static_cast<size_t>(http.Body().Size()));
      taken += ReadAllOf(http.Body());
      http.Body().SetSize(0);
      http.Body().Seek(0);
    };
    ASSERT_TRUE(http.Get(server.Url("/piece"))) << http.LastError();
    EXPECT_EQ(http.StatusCode(), 200);
    taken += ReadAllOf(http.Body());  // the last piece, or everything
    EXPECT_EQ(taken.size(), response.Body.size());
    EXPECT_TRUE(taken == response.Body);
    if (c.take) {
      EXPECT_LE(largest, THttpClient::kPieceSize);
    }
  }
}

// A piece taken without a copy still behaves like stream content of its own: cutting it
// and growing it again brings zeros into view, never the bytes that were cut.
TEST(HttpBody, PieceCutAndGrownAgainReadsZero) {
  THttpTestServer server;
  TScriptedResponse response;
  response.Body = RandomBytes(3 * THttpClient::kPieceSize + 100, 22);
  server.Route("/piece", response);

  THttpClient http;
  http.TimeoutMs = 20000;
  std::string taken;
  std::string expected;
  const auto take = [&] {
    THttpBody& body = http.Body();
    const auto size = body.Size();
    if (size == 0) return;
    expected += response.Body.substr(expected.size(), static_cast<size_t>(size) - 1) + '\0';
    body.SetSize(size - 1);
    body.SetSize(size);
    taken += ReadAllOf(body);
    body.SetSize(0);
    body.Seek(0);
  };
  http.OnStatus = [&](THttpStatusReason reason) {
    if (reason == THttpStatusReason::ReadCount) take();
  };
  ASSERT_TRUE(http.Get(server.Url("/piece"))) << http.LastError();
  take();
  EXPECT_EQ(expected.size(), response.Body.size());
  EXPECT_TRUE(taken == expected);
}

}  // namespace
}  // namespace quor
