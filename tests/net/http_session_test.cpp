// Requests of one session share connections: kept alive where the server allows it,
// replaced without a word where the server closed one, never reused after an answer that
// was not read to its end.
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "shell/file_utils.h"
#include "shell/stream.h"
#include "shell/text_utils.h"
#include "support/forward_proxy.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wait.h"
#include "tasks/thread_pool.h"
#include "workers/download_thread.h"

namespace quor {
namespace {

using test::Crc;
using test::RandomBytes;
using test::THttpTestServer;
using test::TScriptedResponse;
using test::TTempDir;

// A memory download through a session.
struct TFetch {
  TMemoryStream Body;
  TEvent Cancel;
  std::unique_ptr<TDownloadThread> Download;

  std::string Text() const {
    return {reinterpret_cast<const char*>(Body.Data().data()), static_cast<size_t>(Body.Size())};
  }
};

// Starts a memory download of `url` through `session`, cancelled by its Cancel event.
std::unique_ptr<TFetch> StartFetch(THttpSession& session, const std::string& url,
                                   TDateTime since = 0, bool may_wait_behind = false) {
  auto fetch = std::make_unique<TFetch>();
  fetch->Download = std::make_unique<TDownloadThread>(url, fetch->Body, since);
  fetch->Download->Session = &session;
  fetch->Download->MayWaitBehind = may_wait_behind;
  fetch->Download->TimeoutMs = 20000;
  fetch->Download->CancelEvent = &fetch->Cancel;
  fetch->Download->Start();
  return fetch;
}

// Hands short requests for `url` over for as long as the session says they have room;
// how many it took.
size_t HandOverWhileRoom(THttpSession& session, const std::string& url,
                         std::vector<std::unique_ptr<TFetch>>& fetches) {
  size_t handed = 0;
  // Bounded: a session that never says no fails the count rather than runs on.
  while (handed < 100 && session.HasRoom(url, true)) {
    fetches.push_back(StartFetch(session, url, 0, true));
    ++handed;
  }
  return handed;
}

// The same, run to its end.
std::unique_ptr<TFetch> Fetch(THttpSession& session, const std::string& url, TDateTime since = 0) {
  std::unique_ptr<TFetch> fetch = StartFetch(session, url, since);
  fetch->Download->WaitProcessingMessages();
  return fetch;
}

class HttpSession : public ::testing::Test {
 protected:
  THttpTestServer server;
  TTempDir dir;
  THttpSession session;

  // Serves `count` files "/f/N" of different sizes with `shape` and fetches them all
  // through the session, alternating file and memory downloads; each must arrive whole.
  void FetchAll(const TScriptedResponse& shape, int count) {
    for (int i = 0; i < count; ++i) {
      TScriptedResponse response = shape;
      response.Body = RandomBytes(1000 + 70000 * static_cast<size_t>(i), static_cast<uint32_t>(i));
      server.Route("/f/" + std::to_string(i), response);
    }
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const std::string expected =
          RandomBytes(1000 + 70000 * static_cast<size_t>(i), static_cast<uint32_t>(i));
      if (i % 2 == 0) {
        const std::string file = dir.File("f" + std::to_string(i));
        TDownloadThread download(server.Url("/f/" + std::to_string(i)),
                                 TContainedPath::OfLeaf(file), 0);
        download.Session = &session;
        download.TimeoutMs = 20000;
        download.WaitProcessingMessages();
        ASSERT_EQ(download.Result, TDownloadResult::Done) << download.Failure.Detail;
        EXPECT_EQ(download.Checksum, Crc(expected));
        EXPECT_EQ(GetFileSize64(file), static_cast<int64_t>(expected.size()));
      } else {
        const auto fetch = Fetch(session, server.Url("/f/" + std::to_string(i)));
        ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done)
            << fetch->Download->Failure.Detail;
        EXPECT_EQ(fetch->Text(), expected);
      }
    }
  }
};

TEST_F(HttpSession, KeptAliveAnswersShareOneConnection) {
  struct Case {
    const char* name;
    bool http10;
    size_t chunk;
    const char* after_body;
  };
  constexpr Case kCases[] = {
      {"HTTP/1.1 with lengths", false, 0, ""},
      {"HTTP/1.1 chunked, small chunks", false, 997, ""},
      {"HTTP/1.1 chunked, chunks larger than a receive", false, 3 << 20, ""},
      {"HTTP/1.0 asking to keep alive", true, 0, ""},
      // A slip some servers make: an empty line after the body is no answer of its own.
      {"HTTP/1.1 with an empty line after each body", false, 0, "\r\n"},
      {"HTTP/1.1 chunked, bare line feeds after each body", false, 997, "\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    session.CloseIdle();
    const size_t before = server.ConnectionCount();
    TScriptedResponse shape;
    shape.KeepAlive = true;
    shape.Http10 = c.http10;
    shape.ChunkSize = c.chunk;
    shape.AfterBody = c.after_body;
    FetchAll(shape, 6);
    EXPECT_EQ(server.ConnectionCount() - before, 1u);
  }
  EXPECT_EQ(session.Opened(), std::size(kCases));
}

TEST_F(HttpSession, ServersThatCloseGetAConnectionPerRequest) {
  struct Case {
    const char* name;
    TScriptedResponse shape;
  };
  TScriptedResponse http10;
  http10.Http10 = true;
  TScriptedResponse closing;
  closing.KeepAlive = false;
  // Closed while idle, without a word: the next request finds it closed and goes again on
  // a new connection.
  TScriptedResponse idle_closed;
  idle_closed.KeepAlive = true;
  idle_closed.CloseWhenIdle = true;
  const Case cases[] = {{"HTTP/1.0 only", http10},
                        {"Connection: close", closing},
                        {"closed while idle", idle_closed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.ConnectionCount();
    FetchAll(c.shape, 4);
    EXPECT_EQ(server.ConnectionCount() - before, 4u);
  }
}

TEST_F(HttpSession, AnswerNotReadToItsEndIsNotReused) {
  // A memory download that stops early at "not modified" leaves the rest of the body on
  // the connection: reusing it would read that as the next answer.
  TScriptedResponse listed;
  listed.KeepAlive = true;
  listed.Body = RandomBytes(400000, 7);
  listed.LastModified = "Wed, 01 Jan 2020 00:00:00 GMT";
  server.Route("/list", listed);
  const auto probe = Fetch(session, server.Url("/list"));
  ASSERT_EQ(probe->Download->Result, TDownloadResult::Done);
  const auto not_modified = Fetch(session, server.Url("/list"), probe->Download->LastModified);
  ASSERT_EQ(not_modified->Download->Result, TDownloadResult::NotModified);

  TScriptedResponse other;
  other.KeepAlive = true;
  other.Body = "the next answer";
  server.Route("/other", other);
  const auto next = Fetch(session, server.Url("/other"));
  ASSERT_EQ(next->Download->Result, TDownloadResult::Done) << next->Download->Failure.Detail;
  EXPECT_EQ(next->Text(), "the next answer");
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(HttpSession, BodyCutShortOnAKeptConnectionIsNotRepeated) {
  // Only a kept connection that fails before any byte of the answer is replaced silently;
  // an answer that broke off is the download's to resume.
  TScriptedResponse warm;
  warm.KeepAlive = true;
  warm.Body = "x";
  server.Route("/warm", warm);
  ASSERT_EQ(Fetch(session, server.Url("/warm"))->Download->Result, TDownloadResult::Done);

  TScriptedResponse cut;
  cut.KeepAlive = true;
  cut.Body = RandomBytes(200000, 3);
  cut.DropAfterBytes = 50000;
  server.Route("/cut", cut);
  const std::string file = dir.File("cut");
  TDownloadThread download(server.Url("/cut"), TContainedPath::OfLeaf(file), 0);
  download.Session = &session;
  download.WaitProcessingMessages();
  EXPECT_EQ(download.Result, TDownloadResult::Interrupted);
  EXPECT_EQ(download.Written, 50000);
  EXPECT_EQ(server.RequestCount(), 2u);
}

// Short answers wait behind each other on a kept connection: their requests go out while
// the answer before them still arrives. One connection is allowed, so without waiting
// behind, the requests could only wait for it in turn.
class HttpPipelining : public HttpSession {
 protected:
  static constexpr int kBehind = 6;
  std::vector<std::unique_ptr<TFetch>> fetches;

  void SetUp() override {
    session.SetMaxConnections(1);
    TScriptedResponse warm;
    warm.KeepAlive = true;
    warm.Body = "x";
    server.Route("/warm", warm);
    ASSERT_EQ(Fetch(session, server.Url("/warm"))->Download->Result, TDownloadResult::Done);
  }
  static std::string BodyOf(int i) {
    return RandomBytes(2000 + 3000 * static_cast<size_t>(i), static_cast<uint32_t>(100 + i));
  }
  void ServeShort(const TScriptedResponse& shape) {
    for (int i = 0; i < kBehind; ++i) {
      TScriptedResponse response = shape;
      response.KeepAlive = true;
      response.Body = BodyOf(i);
      server.Route("/p/" + std::to_string(i), response);
    }
  }
  void Start(const std::string& path, bool may_wait_behind = true) {
    fetches.push_back(StartFetch(session, server.Url(path), 0, may_wait_behind));
  }
  // Starts "/held", a long answer that holds the connection until Release; true once the
  // server has its request, so that what is asked for next cannot go out with it.
  bool StartHeld() {
    TScriptedResponse held;
    held.KeepAlive = true;
    held.Body = RandomBytes(50000, 9);
    held.HoldAfterBytes = 1000;
    server.Route("/held", held);
    const size_t requests = server.RequestCount();
    Start("/held");
    // The count of answers alone could still show the one before, sent whole but not yet
    // counted off by the server.
    return test::WaitFor(
        [&] { return server.RequestCount() == requests + 1 && server.AnswersInProgress() == 1; });
  }
  // The short ones line up behind the held answer, none of them written yet; true once all
  // are in line.
  bool LineUpBehindAHeldAnswer() {
    if (!StartHeld()) return false;
    // One after another, so they line up in the order of their names.
    for (int i = 0; i < kBehind; ++i) {
      Start("/p/" + std::to_string(i));
      if (!test::WaitFor([&] { return session.Queued() == static_cast<size_t>(i) + 1; }))
        return false;
    }
    return true;
  }
};

// The short answers with lengths, or chunked (0: with lengths).
class HttpPipeliningShapes : public HttpPipelining, public ::testing::WithParamInterface<size_t> {};

TEST_P(HttpPipeliningShapes, ShortAnswersComeInOrderOverOneConnectionAndAStoppedOneLeaves) {
  TScriptedResponse shape;
  shape.ChunkSize = GetParam();
  ServeShort(shape);
  const size_t connections = server.ConnectionCount();
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  // A request stopped while it waits for its turn leaves at once; the line goes on.
  fetches[3]->Cancel.Set();
  ASSERT_TRUE(test::WaitFor([&] { return fetches[3]->Download->DoneEvent.IsSet(); }));
  EXPECT_EQ(session.Queued(), static_cast<size_t>(kBehind - 1));
  server.Release();
  for (auto& fetch : fetches) fetch->Download->WaitProcessingMessages();
  EXPECT_EQ(fetches[3]->Download->Result, TDownloadResult::Cancelled);
  for (int i = 0; i < kBehind; ++i) {
    if (i == 2) continue;  // fetches[3]
    const TFetch& fetch = *fetches[static_cast<size_t>(i) + 1];
    SCOPED_TRACE(i);
    ASSERT_EQ(fetch.Download->Result, TDownloadResult::Done) << fetch.Download->Failure.Detail;
    EXPECT_EQ(fetch.Text(), BodyOf(i));
  }
  EXPECT_EQ(server.ConnectionCount(), connections);
  EXPECT_GT(server.PipelinedRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(LengthsAndChunks, HttpPipeliningShapes, ::testing::Values(0, 997));

// A request that waits ends at once when it is stopped or its deadline passes, wherever it
// waits, while the answer it waits for still arrives; the others go on.
struct TWaitEnd {
  const char* Name;
  bool BehindOthers;  // on the line; otherwise waiting for a place (a large answer)
  bool ByDeadline;    // otherwise stopped
};

class HttpPipeliningWaitEnds : public HttpPipelining,
                               public ::testing::WithParamInterface<TWaitEnd> {};

TEST_P(HttpPipeliningWaitEnds, ARequestThatWaitsEndsAtOnceWhereverItWaits) {
  const TWaitEnd& end = GetParam();
  ServeShort({});
  TScriptedResponse large;
  large.KeepAlive = true;
  large.Body = RandomBytes(300000, 12);
  server.Route("/large", large);
  const size_t connections = server.ConnectionCount();
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  auto waiting = std::make_unique<TFetch>();
  waiting->Download = std::make_unique<TDownloadThread>(
      server.Url(end.BehindOthers ? "/p/0" : "/large"), waiting->Body, 0);
  TDownloadThread& download = *waiting->Download;
  download.Session = &session;
  download.MayWaitBehind = end.BehindOthers;
  download.TimeoutMs = 20000;
  if (end.ByDeadline) download.DeadlineMs = 200;
  download.CancelEvent = &waiting->Cancel;
  download.Start();
  if (end.BehindOthers) {
    ASSERT_TRUE(test::WaitFor([&] { return session.Queued() == kBehind + 1; }));
  } else {
    ASSERT_TRUE(test::WaitFor([&] { return session.Waiting() == 1; }));
  }
  if (!end.ByDeadline) waiting->Cancel.Set();
  ASSERT_TRUE(test::WaitFor([&] { return download.DoneEvent.IsSet(); }));
  EXPECT_EQ(server.AnswersInProgress(), 1u);
  EXPECT_EQ(session.Queued(), static_cast<size_t>(kBehind));
  EXPECT_EQ(session.Waiting(), 0u);
  EXPECT_EQ(waiting->Body.Size(), 0);
  if (end.ByDeadline) {
    EXPECT_EQ(download.Result, TDownloadResult::Failed);
    EXPECT_EQ(download.Failure.Kind, TDownloadFault::Network);
    EXPECT_EQ(download.Failure.Net, TNetFault::TimedOut);
    EXPECT_EQ(download.Failure.Detail, "Request not completed within 200 ms");
  } else {
    EXPECT_EQ(download.Result, TDownloadResult::Cancelled);
    EXPECT_EQ(download.Failure.Kind, TDownloadFault::Cancelled);
  }
  server.Release();
  for (auto& fetch : fetches) {
    fetch->Download->WaitProcessingMessages();
    EXPECT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
  }
  // The line was not broken: nothing of the request had gone out.
  EXPECT_EQ(server.ConnectionCount(), connections);
}

INSTANTIATE_TEST_SUITE_P(WhereAndHow, HttpPipeliningWaitEnds,
                         ::testing::Values(TWaitEnd{"BehindOthersStopped", true, false},
                                           TWaitEnd{"BehindOthersPastItsDeadline", true, true},
                                           TWaitEnd{"ForAPlaceStopped", false, false},
                                           TWaitEnd{"ForAPlacePastItsDeadline", false, true}),
                         [](const ::testing::TestParamInfo<TWaitEnd>& param) {
                           return std::string(param.param.Name);
                         });

TEST_F(HttpPipelining, EmptyLinesBeforeAStatusLineAreSkippedAFewOfThem) {
  // An empty line after an answer arrives ahead of the next answer on the line: it is
  // skipped, and every answer behind comes on the same connection. A flood of them is no
  // slip: the request it stands before fails rather than reads on.
  ServeShort({});
  TScriptedResponse slip;
  slip.KeepAlive = true;
  slip.Body = BodyOf(0);
  slip.AfterBody = "\r\n";
  server.Route("/p/0", slip);
  TScriptedResponse flood = slip;
  flood.Body = BodyOf(3);
  flood.AfterBody = "";
  for (size_t i = 0; i < 4 * kMaxEmptyLinesBeforeStatus; ++i) flood.AfterBody += "\r\n";
  server.Route("/p/3", flood);
  const size_t connections = server.ConnectionCount();
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  server.Release();
  for (auto& fetch : fetches) fetch->Download->WaitProcessingMessages();
  for (int i = 0; i < kBehind; ++i) {
    SCOPED_TRACE(i);
    const TFetch& fetch = *fetches[static_cast<size_t>(i) + 1];
    if (i == 4) {
      EXPECT_EQ(fetch.Download->Result, TDownloadResult::Failed);
      EXPECT_EQ(fetch.Download->Failure.Kind, TDownloadFault::BadAnswer);
      continue;
    }
    ASSERT_EQ(fetch.Download->Result, TDownloadResult::Done) << fetch.Download->Failure.Detail;
    EXPECT_EQ(fetch.Text(), BodyOf(i));
  }
  EXPECT_EQ(server.ConnectionCount(), connections + 1);
}

TEST_F(HttpPipelining, RequestsBehindAnAnswerThatBreaksOffGoAgainOnANewConnection) {
  ServeShort({});
  TScriptedResponse cut;
  cut.KeepAlive = true;
  cut.Body = BodyOf(0);
  cut.DropAfterBytes = 100;
  server.Route("/p/0", cut);
  const size_t connections = server.ConnectionCount();
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  server.Release();
  for (auto& fetch : fetches) fetch->Download->WaitProcessingMessages();
  // The first short answer broke off after the others were written behind it: they were
  // never answered on that connection, and go again.
  EXPECT_EQ(fetches[1]->Download->Result, TDownloadResult::Interrupted);
  for (int i = 1; i < kBehind; ++i) {
    SCOPED_TRACE(i);
    const TFetch& fetch = *fetches[static_cast<size_t>(i) + 1];
    ASSERT_EQ(fetch.Download->Result, TDownloadResult::Done) << fetch.Download->Failure.Detail;
    EXPECT_EQ(fetch.Text(), BodyOf(i));
  }
  EXPECT_GT(server.ConnectionCount(), connections);
  // Each answered once: what was written behind the broken answer was never read.
  EXPECT_EQ(server.RequestCount(), 2u + kBehind);
}

// A server or middlebox that mishandles pipelined requests: the requests written ahead
// go again on connections of their own, no file fails for it (but the one whose answer
// broke off, for its download to resume), and nothing waits behind others on that server
// for the rest of the session.
struct TMishandling {
  const char* Name;
  TScriptedResponse Answer;  // the answer to request `At` of the line
  bool Completes;
  int At = 0;  // 0: the first, written before the others; later ones were written ahead
};

void PrintTo(const TMishandling& mishandling, std::ostream* out) {
  *out << mishandling.Name;
}

TScriptedResponse Mishandled(void (*change)(TScriptedResponse&)) {
  TScriptedResponse response;
  response.KeepAlive = true;
  change(response);
  return response;
}

class HttpPipeliningStepsBack : public HttpPipelining,
                                public ::testing::WithParamInterface<TMishandling> {};

TEST_P(HttpPipeliningStepsBack, RequestsWrittenAheadGoAgainAndNoneWaitsBehindOthersFromThenOn) {
  const TMishandling& mishandling = GetParam();
  // Never answered: only a wait bounds it, kept short here.
  session.SetAheadAnswerWait(std::chrono::milliseconds(200));
  ServeShort({});
  TScriptedResponse answer = mishandling.Answer;
  answer.Body = BodyOf(mishandling.At);
  server.Route("/p/" + std::to_string(mishandling.At), answer);
  const std::string url = server.Url("/p/1");
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  EXPECT_FALSE(session.SteppedBack(url));
  server.Release();
  for (auto& fetch : fetches) fetch->Download->WaitProcessingMessages();
  for (int i = 0; i < kBehind; ++i) {
    SCOPED_TRACE(i);
    const TFetch& fetch = *fetches[static_cast<size_t>(i) + 1];
    if (i == mishandling.At && !mishandling.Completes) {
      EXPECT_EQ(fetch.Download->Result, TDownloadResult::Interrupted);
      continue;
    }
    ASSERT_EQ(fetch.Download->Result, TDownloadResult::Done) << fetch.Download->Failure.Detail;
    EXPECT_EQ(fetch.Text(), BodyOf(i));
  }
  EXPECT_TRUE(session.SteppedBack(url));

  // The next short requests, behind a held answer, wait for the one connection rather
  // than line up behind it.
  ServeShort({});
  fetches.clear();
  server.Hold();
  const size_t pipelined = server.PipelinedRequests();
  ASSERT_TRUE(StartHeld());
  for (int i = 0; i < kBehind; ++i) Start("/p/" + std::to_string(i));
  ASSERT_TRUE(test::WaitFor([&] { return session.Waiting() == kBehind; }));
  EXPECT_EQ(session.Queued(), 0u);
  server.Release();
  for (auto& fetch : fetches) {
    fetch->Download->WaitProcessingMessages();
    ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
  }
  EXPECT_EQ(server.PipelinedRequests(), pipelined);
  EXPECT_TRUE(session.HasRoom(url, true));
}

INSTANTIATE_TEST_SUITE_P(
    ServersAndMiddleboxes, HttpPipeliningStepsBack,
    ::testing::Values(
        TMishandling{"AnswersOnlyTheFirstRequestOfALine",
                     Mishandled([](TScriptedResponse& r) { r.IgnoreRestOfConnection = true; }),
                     true},
        TMishandling{"ClosesAfterTheFirstAnswerWithoutAWord",
                     Mishandled([](TScriptedResponse& r) { r.CloseWhenIdle = true; }), true},
        TMishandling{"ClosesAfterTheFirstAnswerSayingSo",
                     Mishandled([](TScriptedResponse& r) { r.KeepAlive = false; }), true},
        TMishandling{"CutsTheFirstAnswer",
                     Mishandled([](TScriptedResponse& r) { r.DropAfterBytes = 100; }), false},
        // The first answer of the line comes whole, the next (to a request written ahead)
        // breaks off: no request written ahead was answered.
        TMishandling{"CutsTheFirstAnswerToARequestWrittenAhead",
                     Mishandled([](TScriptedResponse& r) { r.DropAfterBytes = 100; }), false, 1}),
    [](const ::testing::TestParamInfo<TMishandling>& param) {
      return std::string(param.param.Name);
    });

TEST_F(HttpPipelining, AServerThatAnsweredRequestsWrittenAheadKeepsPipeliningWhenItCloses) {
  // A server that closes a line after so many answers (as one with a cap of requests per
  // connection does) has shown it pipelines: the requests behind go again, and later ones
  // still line up.
  ServeShort({});
  TScriptedResponse last = Mishandled([](TScriptedResponse& r) { r.CloseWhenIdle = true; });
  last.Body = BodyOf(2);
  server.Route("/p/2", last);
  const std::string url = server.Url("/p/0");
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  server.Release();
  for (auto& fetch : fetches) {
    fetch->Download->WaitProcessingMessages();
    ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
  }
  EXPECT_FALSE(session.SteppedBack(url));
}

TEST_F(HttpPipelining, ARequestThatNeedsAConnectionOfItsOwnIsNotOvertaken) {
  ServeShort({});
  TScriptedResponse large;
  large.KeepAlive = true;
  large.Body = RandomBytes(300000, 11);
  server.Route("/large", large);
  TScriptedResponse late = large;
  late.Body = "late";
  server.Route("/late", late);
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  // A large answer may not wait behind the short ones: it waits for the connection. A short
  // one asked for after it, which could have joined the line, waits too.
  Start("/large", false);
  ASSERT_TRUE(test::WaitFor([&] { return session.Waiting() == 1; }));
  Start("/late");
  ASSERT_TRUE(test::WaitFor([&] { return session.Waiting() == 2; }));
  EXPECT_EQ(session.Queued(), static_cast<size_t>(kBehind));
  server.Release();
  for (auto& fetch : fetches) fetch->Download->WaitProcessingMessages();
  for (const auto& fetch : fetches) {
    ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
  }
  EXPECT_EQ(fetches[kBehind + 1]->Text(), large.Body);
  const std::vector<std::string> requests = server.Requests();
  const auto position = [&](const std::string& path) {
    return std::find_if(requests.begin(), requests.end(),
                        [&](const std::string& request) {
                          return request.starts_with("GET " + path + " ");
                        }) -
           requests.begin();
  };
  EXPECT_LT(position("/large"), position("/late"));
}

TEST_F(HttpPipelining, TheSessionSaysWhetherARequestHasRoomByTheRuleItPlacesThemWith) {
  ServeShort({});
  TScriptedResponse large;
  large.KeepAlive = true;
  large.Body = RandomBytes(300000, 12);
  server.Route("/large", large);
  const std::string url = server.Url("/p/0");
  // The one connection allowed is idle: a place for any request.
  EXPECT_TRUE(session.HasRoom(url, true));
  EXPECT_TRUE(session.HasRoom(url, false));
  ASSERT_TRUE(LineUpBehindAHeldAnswer());
  // Busy with short answers: short requests take the places left on its line, then as
  // many again wait for one; then there is no room for any request.
  const size_t handed = HandOverWhileRoom(session, url, fetches);
  EXPECT_EQ(handed, THttpSession::kPipelineDepth - 1 - kBehind + THttpSession::kMaxWaiting);
  EXPECT_EQ(session.Queued(), THttpSession::kPipelineDepth - 1);
  EXPECT_EQ(session.Waiting(), THttpSession::kMaxWaiting);
  EXPECT_FALSE(session.HasRoom(url, false));
  // Another server has connections of its own.
  EXPECT_TRUE(session.HasRoom("http://127.0.0.1:1/other", false));
  server.Release();
  for (auto& fetch : fetches) {
    fetch->Download->WaitProcessingMessages();
    EXPECT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
  }
  EXPECT_TRUE(session.HasRoom(url, true));
  EXPECT_TRUE(session.HasRoom(url, false));
}

TEST_F(HttpPipelining, ALineThatBreaksSendsEveryRequestNotAnsweredOnItAgainInTheirOrder) {
  // The line is full and more requests wait for a place when its first short answer
  // breaks off: those written behind it, then those that waited, are each answered once
  // on new connections, in the order they were handed over.
  constexpr size_t kRequests = THttpSession::kPipelineDepth - 1 + 3;
  for (size_t i = 0; i < kRequests; ++i) {
    TScriptedResponse response;
    response.KeepAlive = true;
    response.Body = BodyOf(static_cast<int>(i));
    if (i == 0) response.DropAfterBytes = 100;
    server.Route("/q/" + std::to_string(i), response);
  }
  ASSERT_TRUE(StartHeld());
  for (size_t i = 0; i < kRequests; ++i) Start("/q/" + std::to_string(i));
  ASSERT_TRUE(test::WaitFor([&] {
    return session.Queued() == THttpSession::kPipelineDepth - 1 && session.Waiting() == 3;
  }));
  const size_t connections = server.ConnectionCount();
  server.Release();
  for (auto& fetch : fetches) fetch->Download->WaitProcessingMessages();
  EXPECT_EQ(fetches[0]->Download->Result, TDownloadResult::Done);
  EXPECT_EQ(fetches[1]->Download->Result, TDownloadResult::Interrupted);
  for (size_t i = 1; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    const TFetch& fetch = *fetches[i + 1];
    ASSERT_EQ(fetch.Download->Result, TDownloadResult::Done) << fetch.Download->Failure.Detail;
    EXPECT_EQ(fetch.Text(), BodyOf(static_cast<int>(i)));
  }
  EXPECT_GT(server.ConnectionCount(), connections);
  std::vector<std::string> answered;
  for (const std::string& request : server.Requests()) {
    if (request.starts_with("GET /q/"))
      answered.push_back(request.substr(4, request.find(' ', 4) - 4));
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < kRequests; ++i) expected.push_back("/q/" + std::to_string(i));
  EXPECT_EQ(answered, expected);
}

// A request waiting for a place or its turn holds no thread: the threads serve the
// connections.
TEST(HttpSessionThreads, RequestsThatWaitHoldNoThread) {
  constexpr size_t kRequests = 100;
  for (const size_t connections : {size_t{1}, size_t{4}}) {
    SCOPED_TRACE(connections);
    THttpTestServer server;
    TScriptedResponse held;
    held.KeepAlive = true;
    held.Body = RandomBytes(20000, 5);
    held.HoldAfterBytes = 1000;
    server.Route("/held", held);
    // Kept connections that answered as HTTP/1.1, so short answers line up on them.
    TScriptedResponse warm;
    warm.KeepAlive = true;
    warm.Body = "x";
    warm.WaitForCompany = connections;
    server.Route("/warm", warm);
    THttpSession session;
    session.SetMaxConnections(connections);
    std::vector<std::unique_ptr<TFetch>> fetches;
    for (size_t i = 0; i < connections; ++i)
      fetches.push_back(StartFetch(session, server.Url("/warm"), 0, true));
    for (auto& fetch : fetches) {
      fetch->Download->WaitProcessingMessages();
      ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done);
    }
    fetches.clear();
    for (size_t i = 0; i < kRequests; ++i)
      fetches.push_back(StartFetch(session, server.Url("/held"), 0, true));
    const size_t placed = connections * THttpSession::kPipelineDepth;
    // A thread that served the warming requests may still be on its way out: waited for,
    // not for a time.
    ASSERT_TRUE(test::WaitFor([&] {
      return server.AnswersInProgress() == connections &&
             session.Queued() == placed - connections && session.Waiting() == kRequests - placed &&
             WorkerThreads().BusyCount() <= connections;
    })) << WorkerThreads().BusyCount()
        << " threads busy";
    server.Release();
    for (auto& fetch : fetches) {
      fetch->Download->WaitProcessingMessages();
      ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
      EXPECT_EQ(fetch->Text(), held.Body);
    }
    EXPECT_EQ(server.ConnectionCount(), connections);
  }
}

TEST(RateLimit, NeverGrantsMoreThanTheRateAndATenthOfASecond) {
  constexpr int64_t kRate = 2'000'000;
  TRateLimit limit(kRate);
  const auto start = std::chrono::steady_clock::now();
  int64_t granted = 0;
  while (granted < kRate / 2) {
    const TRateLimit::TGrant grant = limit.Take(65536);
    granted += static_cast<int64_t>(grant.Bytes);
    EXPECT_LE(grant.Bytes, 65536u);
    if (grant.Bytes == 0) {
      EXPECT_GT(grant.Wait.count(), 0);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_LE(static_cast<double>(granted), kRate * seconds + kRate / 10.0 + 1.0);
  }
}

TEST_F(HttpSession, SpeedLimitHoldsOverSeveralDownloads) {
  // 600,000 bytes at 400,000 bytes/s cannot arrive in less than 1.4 s (1.5 s less the
  // tenth of a second the limit may run ahead).
  THttpSession limited(400000);
  TScriptedResponse response;
  response.KeepAlive = true;
  response.Body = RandomBytes(200000, 9);
  server.Route("/big", response);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    const auto fetch = Fetch(limited, server.Url("/big"));
    ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

TEST(HttpSessionProxy, PlainRequestsGoThroughTheConfiguredProxyWithItsCredentials) {
  THttpTestServer server;
  test::TForwardProxy proxy;
  proxy.RequireCredentials("player", "se cret");
  TScriptedResponse response;
  response.KeepAlive = true;
  response.Body = RandomBytes(150000, 4);
  server.Route("/file", response);

  THttpSession session;
  // The server's own address would be exempt as loopback on some systems; the options'
  // proxy is used whatever the address.
  session.SetProxySetting("http://player:se%20cret@127.0.0.1:" + std::to_string(proxy.Port()));
  for (int i = 0; i < 3; ++i) {
    const auto fetch = Fetch(session, server.Url("/file"));
    ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
    EXPECT_EQ(fetch->Text(), response.Body);
  }
  // One connection to the proxy carried every request; the credentials went to the proxy
  // and never on to the server.
  EXPECT_EQ(proxy.ConnectionsAccepted(), 1u);
  ASSERT_EQ(proxy.RequestHeads().size(), 3u);
  EXPECT_EQ(proxy.RequestHeads()[0].rfind("GET " + server.Url("/file") + " HTTP/1.1\r\n", 0), 0u)
      << proxy.RequestHeads()[0];
  EXPECT_NE(proxy.RequestHeads()[0].find("Proxy-Authorization: Basic cGxheWVyOnNlIGNyZXQ=\r\n"),
            std::string::npos);
  for (const std::string& request : server.Requests())
    EXPECT_EQ(request.find("Proxy-Authorization"), std::string::npos) << request;
}

TEST(HttpSessionProxy, WrongCredentialsOrAnUnusableSettingFailTheRequest) {
  THttpTestServer server;
  TScriptedResponse response;
  response.Body = "x";
  server.Route("/file", response);
  test::TForwardProxy proxy;
  proxy.RequireCredentials("player", "right");
  struct Case {
    std::string setting;
    const char* error;  // in the transfer error; "" for a refused answer
  };
  const Case cases[] = {
      {"http://player:wrong@127.0.0.1:" + std::to_string(proxy.Port()), ""},
      {"ftp://127.0.0.1:1", "proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    THttpSession session;
    session.SetProxySetting(c.setting);
    const auto fetch = Fetch(session, server.Url("/file"));
    const TDownloadThread& download = *fetch->Download;
    EXPECT_EQ(download.Result, TDownloadResult::Failed);
    EXPECT_EQ(fetch->Body.Size(), 0);
    EXPECT_EQ(download.Failure.Detail.find("wrong"), std::string::npos) << download.Failure.Detail;
    if (*c.error) {
      EXPECT_NE(AsciiLowerCopy(download.Failure.Detail).find(c.error), std::string::npos)
          << download.Failure.Detail;
    }
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpSessionProxy, AnIpv6LiteralGoesThroughTheProxyInBracketsAndIsNoAddressWithout) {
  // Nothing goes around a configured proxy: a literal in brackets is asked for through it
  // (or straight, with "direct"), named in brackets; one without brackets, where its
  // address ends and its port starts cannot be told, is refused before anything is sent.
  THttpTestServer server;
  test::TForwardProxy proxy;
  TScriptedResponse response;
  response.Body = RandomBytes(5000, 6);
  server.Route("/file", response);
  const std::string authority = "::ffff:127.0.0.1]:" + std::to_string(server.Port());
  const std::string bracketed = "http://[" + authority + "/file";
  const std::string unbracketed =
      "http://::ffff:127.0.0.1:" + std::to_string(server.Port()) + "/file";
  struct Case {
    const char* name;
    std::string setting;
    std::string url;
    bool through_proxy;
    bool done;
  };
  const Case cases[] = {
      {"bracketed, through the proxy", proxy.Address(), bracketed, true, true},
      {"bracketed, direct", "direct", bracketed, false, true},
      {"unbracketed, with a proxy", proxy.Address(), unbracketed, false, false},
      {"unbracketed, direct", "direct", unbracketed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t proxied = proxy.RequestCount();
    const size_t served = server.RequestCount();
    THttpSession session;
    session.SetProxySetting(c.setting);
    const auto fetch = Fetch(session, c.url);
    const TDownloadThread& download = *fetch->Download;
    if (!c.done) {
      EXPECT_EQ(download.Result, TDownloadResult::Failed);
      EXPECT_EQ(download.Failure.Kind, TDownloadFault::NotAnAddress);
      EXPECT_NE(download.Failure.Detail.find("must be in brackets"), std::string::npos)
          << download.Failure.Detail;
      EXPECT_EQ(proxy.RequestCount(), proxied);
      EXPECT_EQ(server.RequestCount(), served);
      continue;
    }
    ASSERT_EQ(download.Result, TDownloadResult::Done) << download.Failure.Detail;
    EXPECT_EQ(fetch->Text(), response.Body);
    ASSERT_EQ(server.RequestCount(), served + 1);
    EXPECT_NE(server.Requests().back().find("\r\nHost: [" + authority + "\r\n"), std::string::npos)
        << server.Requests().back();
    ASSERT_EQ(proxy.RequestCount(), proxied + (c.through_proxy ? 1 : 0));
    if (c.through_proxy) {
      const std::string head = proxy.RequestHeads().back();
      EXPECT_TRUE(
          head.starts_with("GET " + bracketed + " HTTP/1.1\r\nHost: [" + authority + "\r\n"))
          << head;
    }
  }
}

TEST(HttpSessionProxy, NothingWaitsBehindOthersThroughAProxyThatReadsTheRequests) {
  // A plain-HTTP proxy answers each request its own way: a short request through it gets
  // a connection or waits for one, never a place behind others, and the session's room
  // for it says so. This one never answers a request written ahead, and never has to.
  THttpTestServer server;
  test::TForwardProxy proxy;
  proxy.AnswerOnlyTheFirstOfALine();
  TScriptedResponse warm;
  warm.KeepAlive = true;
  warm.Body = "x";
  server.Route("/warm", warm);
  TScriptedResponse held;
  held.KeepAlive = true;
  held.Body = RandomBytes(50000, 9);
  held.HoldAfterBytes = 1000;
  server.Route("/held", held);
  TScriptedResponse short_answer;
  short_answer.KeepAlive = true;
  short_answer.Body = "short";
  server.Route("/short", short_answer);

  THttpSession session;
  session.SetProxySetting(proxy.Address());
  session.SetMaxConnections(1);
  ASSERT_EQ(Fetch(session, server.Url("/warm"))->Download->Result, TDownloadResult::Done);
  std::vector<std::unique_ptr<TFetch>> fetches;
  const size_t requests = server.RequestCount();
  fetches.push_back(StartFetch(session, server.Url("/held"), 0, true));
  // The warm-up's answer may not be counted off yet: the held request must have arrived.
  ASSERT_TRUE(test::WaitFor(
      [&] { return server.RequestCount() == requests + 1 && server.AnswersInProgress() == 1; }));
  const std::string url = server.Url("/short");
  EXPECT_EQ(HandOverWhileRoom(session, url, fetches), THttpSession::kMaxWaiting);
  EXPECT_EQ(session.Queued(), 0u);
  EXPECT_EQ(session.Waiting(), THttpSession::kMaxWaiting);
  server.Release();
  for (auto& fetch : fetches) {
    fetch->Download->WaitProcessingMessages();
    ASSERT_EQ(fetch->Download->Result, TDownloadResult::Done) << fetch->Download->Failure.Detail;
  }
  EXPECT_EQ(fetches.back()->Text(), "short");
  EXPECT_EQ(proxy.RequestCount(), 2 + THttpSession::kMaxWaiting);
  EXPECT_EQ(proxy.IgnoredLines(), 0u);
}

}  // namespace
}  // namespace quor
