// A server that takes HTTP/2 gets the session's requests as streams of one connection, with
// the answers whole and the worker's semantics kept (its range, its statuses).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/http_session.h"
#include "shell/stream.h"
#include "support/http2_test_server_posix.h"
#include "support/test_data.h"
#include "support/tls_test_peer.h"
#include "tasks/event.h"
#include "workers/download_thread.h"

namespace quor {
namespace {

using test::RandomBytes;

// The server, its files and the certificates are shared by the suite, while each test gets a new
// session. Opened() therefore starts afresh in each test, but the server's counters keep growing.
class Http2Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why_not;
    // Makes the certificates and trusts their authority.
    peer_ = test::TTlsTestPeer::Start(why_not);
    for (size_t i = 0; i < kFiles; ++i) {
      // Sizes from a few bytes to beyond the windows HTTP/2 starts with (64 KiB), one of
      // several MiB.
      const size_t size = i == 0 ? (size_t{5} << 20) : 1 + i * i * 97;
      // Each file has its own seed, so bytes delivered to the wrong stream would show.
      files_["/f" + std::to_string(i)] = RandomBytes(size, static_cast<unsigned>(i + 1));
    }
    server_ = test::StartHttp2TestServer(files_);
  }
  static void TearDownTestSuite() {
    server_.reset();
    peer_.reset();
  }
  static std::string Url(const std::string& path) {
    return "https://localhost:" + std::to_string(server_->Port()) + path;
  }

  static constexpr size_t kFiles = 40;
  static inline std::unique_ptr<test::TTlsTestPeer> peer_;
  static inline std::unique_ptr<test::THttp2TestServer> server_;
  static inline std::map<std::string, std::string> files_;
  THttpSession session;
};

// One download with all it writes to and watches. Download is declared last and so destroyed
// first, while Body and Cancel still exist.
struct TFetch {
  TMemoryStream Body;
  TEvent Cancel;
  std::unique_ptr<TDownloadThread> Download;
  std::string Text() const {
    return {reinterpret_cast<const char*>(Body.Data().data()), static_cast<size_t>(Body.Size())};
  }
};

TEST_F(Http2Session, RequestsAtOnceGoAsStreamsOfOneConnection) {
  // Noted beforehand because the server is shared; only the differences belong to this test.
  const size_t connections = server_->Connections();
  const size_t requests = server_->Requests();
  // Four connections are permitted, so ending up with one comes from sharing it and not from the
  // limit.
  session.SetMaxConnections(4);
  std::vector<std::unique_ptr<TFetch>> fetches;
  for (size_t i = 0; i < kFiles; ++i) {
    auto fetch = std::make_unique<TFetch>();
    fetch->Download =
        std::make_unique<TDownloadThread>(Url("/f" + std::to_string(i)), fetch->Body, 0);
    fetch->Download->Session = &session;
    fetch->Download->MayWaitBehind = i != 0;
    fetch->Download->TimeoutMs = 20000;
    fetch->Download->CancelEvent = &fetch->Cancel;
    fetch->Download->Start();
    fetches.push_back(std::move(fetch));
  }
  for (size_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    fetches[i]->Download->WaitProcessingMessages();
    EXPECT_EQ(fetches[i]->Download->Result, TDownloadResult::Done);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
    EXPECT_TRUE(fetches[i]->Text() == files_["/f" + std::to_string(i)]);
  }
  EXPECT_EQ(server_->Connections() - connections, 1u);
  EXPECT_EQ(server_->Requests() - requests, kFiles);
  EXPECT_EQ(session.Opened(), 1u);
}

TEST_F(Http2Session, ARangeAndAMissingFileKeepTheirMeaning) {
  struct TCase {
    const char* Path;
    int64_t RangeStart;
    int Status;
  };
  // From /f0, 8192 of 5242880 bytes are skipped, leaving 5234688. The missing file comes last and
  // must not cost the session its connection.
  const TCase cases[] = {{"/f7", 0, 200}, {"/f0", 8192, 206}, {"/missing", 0, 404}};
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Path);
    THttpClient http;
    http.Session = &session;
    http.RangeStart = each.RangeStart;
    std::string body;
    // Empties the body at each of these reports, so the pieces are joined here and whatever is
    // left is added after Get returns.
    http.OnStatus = [&](THttpStatusReason reason) {
      if (reason != THttpStatusReason::ReadCount && reason != THttpStatusReason::Closed) return;
      body.append(http.Body().View());
      http.Body().Clear();
    };
    // Get succeeds for the 404 as well: an answer that arrived whole is no failure, whatever its
    // status.
    ASSERT_TRUE(http.Get(Url(each.Path))) << http.LastError();
    body.append(http.Body().View());
    EXPECT_EQ(http.StatusCode(), each.Status);
    if (each.Status != 404) {
      EXPECT_TRUE(body == files_[each.Path].substr(static_cast<size_t>(each.RangeStart)));
      // For a range the announced size is that of the part sent, not of the whole file.
      EXPECT_EQ(http.AnnouncedSize(), static_cast<int64_t>(body.size()));
    }
    if (each.RangeStart > 0) {
      EXPECT_EQ(server_->LastRange(), "bytes=8192-");
    }
  }
  EXPECT_EQ(session.Opened(), 1u);
}

}  // namespace
}  // namespace quor
