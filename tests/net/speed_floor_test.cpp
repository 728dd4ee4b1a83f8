// A source slower than the floor fails its transfer; the speed limit never does.
#include "net/speed_floor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "net/http_session.h"
#include "shell/stream.h"
#include "support/http_test_server.h"
#include "support/test_data.h"
#include "workers/download_thread.h"

namespace quor {
namespace {

using namespace std::chrono_literals;
using TClock = TSpeedFloor::TClock;

// A clock that moves one second on at every reading, in every copy of its own: a transfer
// that reads it once per receive is measured in receives, whatever the machine's pace.
TSpeedFloor FloorInReceives(int64_t bytes_per_second, std::chrono::milliseconds window) {
  TSpeedFloor floor;
  floor.BytesPerSecond = bytes_per_second;
  floor.Window = window;
  floor.Now = [now = TClock::time_point{}]() mutable { return now += 1s; };
  return floor;
}

TEST(SpeedFloorWatch, AWholeWindowBelowTheFloorFailsAndTheLimitsWaitsDoNotCount) {
  // 1 KiB/s over 10 s, on a clock the test moves.
  TClock::time_point now{};
  TSpeedFloor floor;
  floor.Window = 10s;
  floor.Now = [&] { return now; };
  struct Case {
    const char* name;
    size_t received;
    std::chrono::seconds paused;   // waiting for the speed limit
    std::chrono::seconds elapsed;  // besides
    bool fails;
  };
  constexpr Case kCases[] = {
      {"a window not yet whole", 0, 0s, 9s, false},
      {"a trickle over a whole window", 100, 0s, 10s, true},
      {"just under the floor", 10239, 0s, 10s, true},
      {"the floor kept", 10240, 0s, 10s, false},
      {"a trickle, most of the window spent waiting for the limit", 100, 9s, 1s, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TSpeedFloorWatch watch(floor);
    watch.Received(c.received);
    watch.Paused();
    now += c.paused;
    watch.Resumed();
    now += c.elapsed;
    if (c.fails) {
      try {
        watch.Check();
        ADD_FAILURE() << "not found too slow";
      } catch (const TTooSlowError& error) {
        EXPECT_EQ(error.Fault(), TNetFault::TimedOut);
      }
    } else {
      EXPECT_NO_THROW(watch.Check());
    }
  }
  // A window that kept the floor starts the next: a trickle after it fails in its own.
  TSpeedFloorWatch watch(floor);
  watch.Received(20000);
  now += 10s;
  EXPECT_NO_THROW(watch.Check());
  watch.Received(100);
  now += 10s;
  EXPECT_THROW(watch.Check(), TTooSlowError);
}

// A memory download through `session`, run to its end.
struct TFetched {
  TMemoryStream Body;
  std::unique_ptr<TDownloadThread> Download;
};

std::unique_ptr<TFetched> Fetch(THttpSession& session, const std::string& url,
                                const TSpeedFloor& floor) {
  auto fetched = std::make_unique<TFetched>();
  fetched->Download = std::make_unique<TDownloadThread>(url, fetched->Body, 0);
  fetched->Download->Session = &session;
  fetched->Download->TimeoutMs = 20000;
  fetched->Download->SpeedFloor = floor;
  fetched->Download->WaitProcessingMessages();
  return fetched;
}

TEST(SpeedFloor, ASourceThatTricklesFailsTheDownloadLongBeforeTheIdleTimeOut) {
  test::THttpTestServer server;
  test::TScriptedResponse trickle;
  trickle.Body = test::RandomBytes(5000, 1);
  trickle.TrickleIntervalMs = 1;
  server.Route("/slow", trickle);
  test::TScriptedResponse quick;
  quick.Body = test::RandomBytes(200000, 2);
  server.Route("/quick", quick);
  THttpSession session;
  const TSpeedFloor floor = FloorInReceives(1024, 30s);

  const auto slow = Fetch(session, server.Url("/slow"), floor);
  const TDownloadThread& download = *slow->Download;
  EXPECT_NE(download.Result, TDownloadResult::Done);
  EXPECT_EQ(download.Failure.Kind, TDownloadFault::Network);
  EXPECT_EQ(download.Failure.Net, TNetFault::TimedOut);
  EXPECT_NE(download.Failure.Detail.find("slower than 1024 bytes/s"), std::string::npos)
      << download.Failure.Detail;
  EXPECT_LT(download.Written, static_cast<int64_t>(trickle.Body.size()));

  // The same floor lets a source at its pace through.
  const auto fast = Fetch(session, server.Url("/quick"), floor);
  ASSERT_EQ(fast->Download->Result, TDownloadResult::Done) << fast->Download->Failure.Detail;
  EXPECT_EQ(fast->Body.Size(), static_cast<int64_t>(quick.Body.size()));
}

TEST(SpeedFloor, ASpeedLimitBelowTheFloorFailsNoSource) {
  // 40,000 bytes at 20,000 bytes/s take two seconds, ten times under a floor of 100,000
  // bytes/s over one; only the time the source itself takes counts.
  test::THttpTestServer server;
  test::TScriptedResponse response;
  response.Body = test::RandomBytes(40000, 3);
  server.Route("/file", response);
  THttpSession session(20000);
  TSpeedFloor floor;
  floor.BytesPerSecond = 100000;
  floor.Window = 1s;
  const auto fetched = Fetch(session, server.Url("/file"), floor);
  ASSERT_EQ(fetched->Download->Result, TDownloadResult::Done) << fetched->Download->Failure.Detail;
  EXPECT_EQ(fetched->Body.Size(), static_cast<int64_t>(response.Body.size()));
}

}  // namespace
}  // namespace quor
