/*
 * Runs a download worker against a scripted HTTP server, then checks the outcome it reports, the
 * bytes it delivered and what it left on disk. A test routes an answer, builds a worker, sets its
 * options before it starts, waits for it to finish and then reads its public results. One fixture
 * downloads to a file by way of a partial file, the other into a stream. The record that one
 * worker leaves of its partial file is what a later worker needs to resume, so some tests plant
 * such a file and record themselves. Table tests keep one server for all their cases: each case
 * replaces the route, while the list of requests keeps growing.
 */
#include "workers/download_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>

#include "codec/gzip_encoder.h"
#include "shell/file_utils.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::CompressibleBytes;
using test::Crc;
using test::RandomBytes;
using test::THttpTestServer;
using test::TScriptedResponse;
using test::TTempDir;

// One progress call. The total is 0 while the length is still unknown: a fresh download starts by
// reporting 0 of 0 and ends with 300000 of 300000.
struct TReport {
  int64_t done;
  int64_t total;
};

// Downloads to a file. Bytes gather under the target's name plus ".part", and the target itself
// appears on success, so the tests look at both names: a finished download leaves the target
// alone, while an interrupted or cancelled one leaves just the partial file.
class Download : public ::testing::Test {
 protected:
  THttpTestServer server;
  TTempDir dir;
  const std::string body = RandomBytes(300000, 1);
  // Built from dir, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  const std::string target = dir.File("a.dat.lzma");
  // Guards the pushes made from the progress callback. The test that looks at the reports does so
  // without the lock, once RunFile has returned and the worker has finished.
  std::mutex reports_mutex;
  std::vector<TReport> reports;

  // Fills in the standard body when a 200 answer brings none, so a test scripts just the way its
  // server misbehaves. Another status keeps its empty body. A second call replaces the answer at
  // the same path, which is how the cancel test turns a held answer into a complete one.
  void Serve(TScriptedResponse response = {}) {
    if (response.Body.empty() && response.Status == 200) response.Body = body;
    server.Route("/files/a.dat.lzma", response);
  }
  void Track(TDownloadThread& worker) {
    // The callback keeps a pointer to the fixture, so the fixture must outlive the worker. It
    // returns true in every call: a test that wants to stop a worker uses CancelEvent instead.
    worker.OnProgress = [this](const std::string&, int64_t done, int64_t total) {
      std::lock_guard lock(reports_mutex);
      reports.push_back({done, total});
      return true;
    };
  }
  // Takes one file download to its end and hands back the finished worker for its results to be
  // read. There is no Start call, as the wait alone is enough; a test that has to act while the
  // download runs calls Start itself first. Limits and callback are set before the wait, since
  // nothing could apply them afterwards.
  std::unique_ptr<TDownloadThread> RunFile(std::optional<TPartRecord> resume = std::nullopt,
                                           int64_t max_size = INT64_MAX) {
    auto worker = std::make_unique<TDownloadThread>(server.Url("/files/a.dat.lzma"),
                                                    TContainedPath::OfLeaf(target), 0, resume);
    worker->MaxSize = max_size;
    worker->TimeoutMs = 20000;
    Track(*worker);
    worker->WaitProcessingMessages();
    return worker;
  }
  std::string Part() const { return target + ".part"; }
  // What the worker leaves for a partial file of these bytes.
  static TPartRecord RecordOf(std::string_view bytes) {
    // Size and checksum cover the whole partial file, including the tail that a resume will fetch
    // again. A record made from the shortened prefix would not match the file on disk.
    return {static_cast<int64_t>(bytes.size()), Crc(bytes)};
  }
};

TEST_F(Download, FreshFileDownloadChecksumsAndRenames) {
  Serve();
  const auto worker = RunFile();
  EXPECT_EQ(worker->Result, TDownloadResult::Done);
  EXPECT_FALSE(worker->Error);
  EXPECT_EQ(worker->Checksum, Crc(body));
  EXPECT_EQ(test::ReadFileBytes(target), body);
  EXPECT_FALSE(FileExists(Part()));
  ASSERT_EQ(server.Requests().size(), 1u);
  // The whole request is compared, so an added header, a changed order or a stray Range on a fresh
  // download fails here.
  EXPECT_EQ(
      server.Requests()[0],
      "GET /files/a.dat.lzma HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
          "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: QuorUpdater/1.0\r\n\r\n");
  // At least three reports means at least one between the opening 0 of 0 and the final one, so
  // progress is shown during the body and not just at its two ends.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().done, 0);
  EXPECT_EQ(reports.front().total, 0);
  EXPECT_EQ(reports.back().done, 300000);
  EXPECT_EQ(reports.back().total, 300000);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].done, reports[i - 1].done);
}

TEST_F(Download, ResumesAfterTheKeptPrefixOfARecordedPartialFile) {
  Serve();
  dir.WriteFile("a.dat.lzma.part", body.substr(0, 10000));
  const auto worker = RunFile(RecordOf(body.substr(0, 10000)));
  EXPECT_EQ(worker->Result, TDownloadResult::Done);
  // A resume gives up the last kResumeOverlap bytes, 8192, and fetches them again: 10000 - 8192 =
  // 1808. The same number has to appear in the Range header below, and the checksum must cover the
  // 1808 kept bytes as well as the fetched ones.
  EXPECT_EQ(worker->StartOffset, 1808);
  EXPECT_EQ(worker->Checksum, Crc(body));
  EXPECT_FALSE(worker->PartLeft);
  EXPECT_EQ(test::ReadFileBytes(target), body);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(
      server.Requests()[0].find("\r\nRange: bytes=1808-\r\nUser-Agent: QuorUpdater/1.0\r\n\r\n"),
      std::string::npos)
      << server.Requests()[0];
}

TEST_F(Download, PartialFileNotAsRecordedIsReplacedAndFetchedFromTheStart) {
  // A partial file is someone else's unless it is exactly what this worker left: a
  // planted prefix (of another program, with a forged checksum, say) must never be
  // completed by the genuine tail.
  const std::string planted = RandomBytes(20000, 9);
  struct Case {
    const char* name;
    std::optional<TPartRecord> record;
  };
  // Each case breaks one condition for resuming. The second has the right checksum but claims
  // 30000 bytes for a file of 20000; the third has the right size but the checksum of other bytes.
  // In the last one the record matches, but 8192 - 8192 leaves no prefix to continue from, so the
  // download starts at 0 without a Range header.
  const Case cases[] = {
      {"no record", std::nullopt},
      {"recorded size differs", TPartRecord{30000, Crc(planted)}},
      {"recorded checksum differs", TPartRecord{20000, Crc(body.substr(0, 20000))}},
      {"short file", TPartRecord{8192, Crc(planted.substr(0, 8192))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("/files/a.dat.lzma", [&] {
      TScriptedResponse whole;
      whole.Body = body;
      return whole;
    }());
    // The case before ended with a finished target. Without its removal, a worker that wrote
    // nothing could still pass the final comparison.
    RemoveFile(target);
    dir.WriteFile("a.dat.lzma.part",
                  c.name == std::string("short file") ? planted.substr(0, 8192) : planted);
    // The server remembers the requests of earlier cases, so the check is for exactly one more
    // than before.
    const size_t requests = server.Requests().size();
    const auto worker = RunFile(c.record);
    EXPECT_EQ(worker->Result, TDownloadResult::Done);
    EXPECT_EQ(worker->StartOffset, 0);
    ASSERT_EQ(server.Requests().size(), requests + 1);
    EXPECT_EQ(server.Requests().back().find("Range:"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(target), body);
  }
}

TEST_F(Download, OversizedArchivesAreRefusedAndLeaveNoPartialFile) {
  // An archive may not grow past the bound its file's listed size allows: neither one
  // announced larger nor one that simply does not end.
  struct Case {
    const char* name;
    bool announce;
  };
  // Both answers carry 300000 bytes against a limit of 100000. The first can be refused from its
  // Content-Length alone; the second shows its size only as it arrives, so the worker has to count
  // what it writes and stop by 100000.
  for (const Case& c : {Case{"announced", true}, Case{"sent without a length", false}}) {
    SCOPED_TRACE(c.name);
    TScriptedResponse response;
    response.Body = body;
    response.OmitContentLength = !c.announce;
    Serve(response);
    const auto worker = RunFile(std::nullopt, 100000);
    EXPECT_EQ(worker->Result, TDownloadResult::Failed);
    EXPECT_LE(worker->Written, 100000);
    // No record and no file are left: a later attempt would run into the same limit, so there is
    // nothing worth resuming.
    EXPECT_FALSE(worker->PartLeft);
    EXPECT_FALSE(FileExists(Part()));
    EXPECT_FALSE(FileExists(target));
  }
}

TEST_F(Download, ResumedAnswerWithALengthThatDoesNotFitFails) {
  // Offset plus length would overflow a 64-bit size.
  TScriptedResponse huge;
  // The largest signed 64-bit value is 9223372036854775807, just 807 above this length, so adding
  // the offset of 1808 passes it. A wrapped sum would be negative and slip under any upper limit.
  huge.Raw =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1808-9/10\r\n"
      "Content-Length: 9223372036854775000\r\n\r\nabc";
  Serve(huge);
  dir.WriteFile("a.dat.lzma.part", body.substr(0, 10000));
  const auto worker = RunFile(RecordOf(body.substr(0, 10000)));
  EXPECT_EQ(worker->Result, TDownloadResult::Failed);
  EXPECT_FALSE(FileExists(target));
}

TEST_F(Download, FailedStatusDeletesThePartialFile) {
  server.Route("/files/a.dat.lzma", [] {
    TScriptedResponse missing;
    missing.Status = 404;
    missing.Body = "gone";
    return missing;
  }());
  // File and record match here, so the worker has a valid prefix to resume from. It is the 404
  // that costs it the partial file, unlike a cancel or a dropped connection, which keep theirs.
  dir.WriteFile("a.dat.lzma.part", body.substr(0, 20000));
  const auto worker = RunFile(RecordOf(body.substr(0, 20000)));
  EXPECT_EQ(worker->Result, TDownloadResult::Failed);
  EXPECT_FALSE(worker->PartLeft);
  EXPECT_FALSE(FileExists(Part()));
  EXPECT_FALSE(FileExists(target));
}

TEST_F(Download, CancelBeforeTheAnswerKeepsAResumedPartialFile) {
  TScriptedResponse slow;
  // Longer than the worker's own timeout of 20000 ms, so the answer cannot arrive during the test
  // and a cancel that went unnoticed would not end as Cancelled.
  slow.DelayBeforeHeaderMs = 30000;
  Serve(slow);
  const std::string held = body.substr(0, 20000);
  dir.WriteFile("a.dat.lzma.part", held);
  // Declared before the worker, which holds a pointer to it, so that it is destroyed after the
  // worker.
  TEvent cancel;
  auto worker = std::make_unique<TDownloadThread>(
      server.Url("/files/a.dat.lzma"), TContainedPath::OfLeaf(target), 0, RecordOf(held));
  worker->CancelEvent = &cancel;
  worker->TimeoutMs = 20000;
  worker->Start();
  // Waits until the server is busy with the request. A cancel set earlier could stop the worker
  // before it had asked anything, and the case of a request without an answer would go untested.
  ASSERT_TRUE(test::WaitFor([&] { return server.AnswersInProgress() == 1; }));
  cancel.Set();
  worker->WaitProcessingMessages();
  EXPECT_EQ(worker->Result, TDownloadResult::Cancelled);
  // The prefix it would have continued from stays, recorded for the next attempt.
  const std::string kept = held.substr(0, held.size() - TDownloadThread::kResumeOverlap);
  EXPECT_EQ(test::ReadFileBytes(Part()), kept);
  EXPECT_EQ(worker->PartLeft, RecordOf(kept));
}

TEST_F(Download, CancelKeepsThePartialFileAndALaterAttemptResumes) {
  TScriptedResponse held;
  // The server stops halfway through the 300000 bytes, so the download cannot finish before the
  // cancel takes effect. This also gives the upper limit for the bytes kept.
  held.HoldAfterBytes = 150000;
  Serve(held);
  TEvent cancel;
  int64_t kept = 0;
  std::optional<TPartRecord> left;
  {
    auto worker = std::make_unique<TDownloadThread>(server.Url("/files/a.dat.lzma"),
                                                    TContainedPath::OfLeaf(target), 0);
    worker->CancelEvent = &cancel;
    worker->TimeoutMs = 20000;
    worker->OnProgress = [&](const std::string&, int64_t done, int64_t) {
      if (done >= 100000) cancel.Set();  // as the Cancel button would, mid-body
      return true;
    };
    worker->WaitProcessingMessages();
    EXPECT_EQ(worker->Result, TDownloadResult::Cancelled);
    // Copied out because the worker ends with this scope, as it would between two real attempts:
    // the record and the file are all that the second worker gets.
    kept = worker->Written;
    left = worker->PartLeft;
  }
  // A range, since the cancel is set once 100000 bytes are reported and more may be written before
  // the worker stops. The checks after it therefore use the actual count.
  EXPECT_GE(kept, 100000);
  EXPECT_LE(kept, 150000);
  EXPECT_EQ(test::ReadFileBytes(Part()), body.substr(0, static_cast<size_t>(kept)));
  EXPECT_EQ(left, RecordOf(body.substr(0, static_cast<size_t>(kept))));
  EXPECT_FALSE(FileExists(target));

  server.Release();
  Serve();
  const auto resumed = RunFile(left);
  EXPECT_EQ(resumed->Result, TDownloadResult::Done);
  // With 120000 bytes kept, for example, the second worker would start at 111808.
  EXPECT_EQ(resumed->StartOffset, kept - 8192);
  EXPECT_EQ(resumed->Checksum, Crc(body));
  EXPECT_EQ(test::ReadFileBytes(target), body);
}

TEST_F(Download, DroppedConnectionKeepsThePartialFile) {
  TScriptedResponse dropped;
  dropped.DropAfterBytes = 100000;
  Serve(dropped);
  const auto worker = RunFile();
  // Interrupted, not Failed: the bytes that came were good, so all 100000 stay on disk with a
  // record that lets a later worker continue.
  EXPECT_EQ(worker->Result, TDownloadResult::Interrupted);
  EXPECT_EQ(test::ReadFileBytes(Part()), body.substr(0, 100000));
  EXPECT_EQ(worker->PartLeft, RecordOf(body.substr(0, 100000)));
  EXPECT_FALSE(FileExists(target));
}

TEST_F(Download, WholeBodyAnswerToARangedRequestStartsTheFileAgain) {
  TScriptedResponse whole;
  whole.HonourRange = false;
  Serve(whole);
  const std::string other = RandomBytes(50000, 7);  // not even a prefix of the body
  // The record matches this file, so the worker does ask for a range, from 50000 - 8192 = 41808.
  // The server answers with the whole body, and appending it would leave foreign bytes in front.
  // StartOffset must fall back to 0 and the checksum must start afresh.
  dir.WriteFile("a.dat.lzma.part", other);
  const auto worker = RunFile(RecordOf(other));
  EXPECT_EQ(worker->Result, TDownloadResult::Done);
  EXPECT_EQ(worker->StartOffset, 0);
  EXPECT_EQ(worker->Checksum, Crc(body));
  EXPECT_EQ(test::ReadFileBytes(target), body);
}

TEST_F(Download, PartialAnswerForTheWrongRangeFails) {
  TScriptedResponse wrong;
  // The worker asks from 20000 - 8192 = 11808, but the answer says it starts at 0. Written at the
  // requested offset, those bytes would land in the wrong place, so the answer is refused and the
  // partial file goes with it.
  wrong.ContentRangeStart = 0;
  Serve(wrong);
  dir.WriteFile("a.dat.lzma.part", body.substr(0, 20000));
  const auto worker = RunFile(RecordOf(body.substr(0, 20000)));
  EXPECT_EQ(worker->Result, TDownloadResult::Failed);
  EXPECT_FALSE(FileExists(Part()));
  EXPECT_FALSE(FileExists(target));
}

TEST_F(Download, PartialFileThatCannotBeCreatedFailsTheDownload) {
  Serve();
  auto worker = std::make_unique<TDownloadThread>(
      server.Url("/files/a.dat.lzma"), TContainedPath::OfLeaf(dir.File("no-such-folder/a.lzma")),
      0);
  worker->WaitProcessingMessages();
  EXPECT_EQ(worker->Result, TDownloadResult::Failed);
  EXPECT_EQ(worker->Failure.Kind, TDownloadFault::LocalFile);
  EXPECT_NE(worker->Failure.Detail.find("Cannot create"), std::string::npos)
      << worker->Failure.Detail;
  EXPECT_FALSE(worker->PartLeft);
}

// Downloads into a caller's stream, with no partial file and no resume. The caller may pass the
// date of the copy it holds, and the tests check how that date decides between a download and
// NotModified.
class MemoryDownload : public ::testing::Test {
 protected:
  THttpTestServer server;
  static constexpr const char* kDate = "Sun, 07 Mar 2010 18:05:09 GMT";
  // The worker reports LastModified in local time, so the GMT date is shifted to match. Dates
  // count in days and a day has 1440 minutes: an offset of 120 adds 120 / 1440 and turns 18:05:09
  // into 20:05:09.
  const TDateTime server_date = [] {
    TDateTime value = 0;
    TryEncodeDateTime({2010, 3, 7, 18, 5, 9, 0}, value);
    return value + CurrentUtcOffsetMinutes() / 1440.0;
  }();

  // The setup runs after the default timeout is set and before the download begins, so it can
  // override any option. The stream must live as long as the download, which is why the tests
  // declare it before the worker.
  std::unique_ptr<TDownloadThread> Run(TStream& into, TDateTime since,
                                       const std::function<void(TDownloadThread&)>& setup = {}) {
    auto worker = std::make_unique<TDownloadThread>(server.Url("/patchlist.xml"), into, since);
    worker->TimeoutMs = 20000;
    if (setup) setup(*worker);
    worker->WaitProcessingMessages();
    return worker;
  }
  // The value of `name` in the last request the server got; empty when it had none.
  std::string LastRequestHeader(const std::string& name) const {
    const std::vector<std::string> requests = server.Requests();
    if (requests.empty()) return {};
    const std::string& request = requests.back();
    // The leading line break keeps the search from matching the end of a longer header name. The
    // name is matched with exact case.
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    // The 4 covers the line break before the name and the colon and space after it, two characters
    // each.
    const size_t start = at + 4 + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
  }
};

TEST_F(MemoryDownload, NotModifiedOnBothSidesOfOnePiece) {
  struct Case {
    const char* name;
    size_t size;
    // -1e9 is a marker for a caller without a date and is turned into 0 below; it is not added to
    // the server's date.
    double since_offset_days;  // SinceDate - server date
    TDownloadResult result;
    bool body_written;
  };
  const double later = 1.0 / 24;
  // The answers bring a body, so the worker compares the dates itself. With 200000 bytes it can
  // decide before all has arrived, and then just an equal date stops it. With 1000 bytes the body
  // is already in the stream when the dates are compared, and a newer date of the caller counts as
  // NotModified too.
  const Case cases[] = {
      {"equal date, large body: stopped early", 200000, 0, TDownloadResult::NotModified, false},
      {"equal date, small body", 1000, 0, TDownloadResult::NotModified, true},
      {"caller newer, small body", 1000, later, TDownloadResult::NotModified, true},
      {"caller newer, large body: downloaded", 200000, later, TDownloadResult::Done, true},
      {"caller older", 200000, -later, TDownloadResult::Done, true},
      {"no date of the caller", 200000, -1e9, TDownloadResult::Done, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedResponse response;
    response.Body = RandomBytes(c.size, 3);
    response.LastModified = kDate;
    server.Route("/patchlist.xml", response);
    TMemoryStream into;
    const TDateTime since = c.since_offset_days == -1e9 ? 0 : server_date + c.since_offset_days;
    const auto worker = Run(into, since);
    EXPECT_EQ(worker->Result, c.result);
    EXPECT_NEAR(worker->LastModified, server_date, 1e-6);
    EXPECT_EQ(into.View() == response.Body, c.body_written);
    // Differing from the body is not enough, as half a body would differ too. A download stopped
    // early must have written nothing.
    if (!c.body_written) {
      EXPECT_EQ(into.Size(), 0);
    }
  }
}

TEST_F(MemoryDownload, NoLastModifiedNeverMeansNotModified) {
  TScriptedResponse response;
  response.Body = "<list/>";
  server.Route("/patchlist.xml", response);
  TMemoryStream into;
  const auto worker = Run(into, server_date);
  EXPECT_EQ(worker->Result, TDownloadResult::Done);
  // Without a date from the server there is nothing to compare with the caller's, so the body is
  // delivered and LastModified stays 0.
  EXPECT_EQ(worker->LastModified, 0);
  EXPECT_EQ(into.View(), "<list/>");
}

TEST_F(MemoryDownload, HostileOrBrokenAnswersFailCleanly) {
  // Each is refused by the guard made for it, which says so: a later check (the length of
  // what arrived) must not be what catches it.
  struct Case {
    const char* name;
    std::string raw;
    const char* error;  // what the client reports; empty: the answer itself is fine
    // Broken off short of its length, the answer may be continued; anything else is no
    // usable answer at all.
    TDownloadResult result = TDownloadResult::Failed;
    TDownloadFault fault = TDownloadFault::BadAnswer;  // what the player's text is made from
  };
  // One byte more than 2^28, or 268435457. The header is well formed, so the refusal has to come
  // from the size limit and not from the parser.
  const std::string huge_length =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string((int64_t{1} << 28) + 1) + "\r\n\r\nx";
  // Several cases sit just past one rule. Twenty nines exceed even an unsigned 64-bit number, and
  // forty hex digits are 160 bits. In the chunk without its line end, size 1 takes the x and a y
  // stands where the line break is due. The chunks broken off promise 5 bytes and bring 2, so that
  // answer is cut, not malformed. The redirect is reported as status 302 and not followed.
  const Case cases[] = {
      {"no status line", "garbage\r\n\r\n", "Malformed status line"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
       "Malformed Content-Length"},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
       "Malformed Content-Length"},
      {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "Malformed Content-Length"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nx",
       "Conflicting Content-Length headers"},
      {"compressed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nx",
       "Unsupported transfer coding: gzip"},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nx\r\n",
       "Malformed chunk size"},
      {"chunk size overflowing",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(40, 'f') + "\r\n",
       "Malformed chunk size"},
      {"chunk without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy\r\n0\r\n\r\n",
       "Malformed chunk end"},
      {"chunk line never ends",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(5000, ' '),
       "Chunk line too long"},
      {"chunks broken off",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nab", "",
       TDownloadResult::Interrupted, TDownloadFault::Network},
      {"header line too long", "HTTP/1.1 200 OK\r\nX: " + std::string(10000, 'a') + "\r\n\r\n",
       "Response header line too long"},
      {"header block never ends", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'a'),
       "Response header too large"},
      // These read well; the worker refuses them.
      {"body over the memory bound", huge_length, "", TDownloadResult::Failed,
       TDownloadFault::TooLarge},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "",
       TDownloadResult::Interrupted, TDownloadFault::Network},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/\r\nContent-Length: 0\r\n\r\n",
       "", TDownloadResult::Failed, TDownloadFault::HttpStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedResponse response;
    response.Raw = c.raw;
    server.Route("/patchlist.xml", response);
    TMemoryStream into;
    const auto worker = Run(into, 0);
    EXPECT_EQ(worker->Result, c.result);
    EXPECT_EQ(worker->Failure.Kind, c.fault);
    if (c.fault == TDownloadFault::Network) {
      EXPECT_EQ(worker->Failure.Net, TNetFault::Cut);
    }
    if (c.fault == TDownloadFault::HttpStatus) {
      EXPECT_EQ(worker->Failure.HttpStatus, 302);
    }
    // A few bytes may reach the stream before the fault shows, such as abc and ab from the broken
    // chunks, but no long run of input may.
    EXPECT_LE(into.Size(), 16);
    if (*c.error) {
      EXPECT_NE(worker->Failure.Detail.find(c.error), std::string::npos) << worker->Failure.Detail;
    } else {
      EXPECT_EQ(worker->Failure.Detail.find("Malformed"), std::string::npos)
          << worker->Failure.Detail;
    }
  }
}

TEST_F(MemoryDownload, UnreachableUnresolvableOrMissingSaysWhich) {
  TSocket closed;
  // Port 0 lets the system pick a free port. Its number has to be read before the socket is given
  // up in the assignment below.
  closed.Listen(0);
  const uint16_t port = closed.LocalPort();
  closed = TSocket();  // nobody listens there any more
  TScriptedResponse missing;
  missing.Status = 404;
  server.Route("/missing.xml", missing);
  struct TCase {
    const char* name;
    std::string url;
    TDownloadFault fault;
    TNetFault net = TNetFault::Other;
    int status = 0;
  };
  const TCase kCases[] = {
      {"nobody listens", "http://127.0.0.1:" + std::to_string(port) + "/x", TDownloadFault::Network,
       TNetFault::Unreachable},
      // .invalid is never a name (RFC 6761).
      {"no such name", "http://no-such-host.invalid/x", TDownloadFault::Network,
       TNetFault::Unresolved},
      {"not found", server.Url("/missing.xml"), TDownloadFault::HttpStatus, TNetFault::Other, 404},
      {"not an address", "ftp://127.0.0.1/x", TDownloadFault::NotAnAddress},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TMemoryStream into;
    TDownloadThread worker(c.url, into, 0);
    worker.WaitProcessingMessages();
    EXPECT_EQ(worker.Result, TDownloadResult::Failed);
    EXPECT_EQ(worker.Failure.Kind, c.fault) << worker.Failure.Detail;
    if (c.fault == TDownloadFault::Network) {
      EXPECT_EQ(worker.Failure.Net, c.net);
    }
    // Checked in every case: a status is reported when a server answered and stays 0 when the
    // download failed before that.
    EXPECT_EQ(worker.Failure.HttpStatus, c.status);
  }
}

TEST_F(MemoryDownload, AsksByDateAndTakesA304AsNotModified) {
  const double second = 1.0 / 86400;
  const std::string earlier = "Sun, 07 Mar 2010 18:00:00 GMT";
  const std::string later = "Sun, 07 Mar 2010 19:00:00 GMT";
  // A hand-written 304, so that its date can be missing or disagree with the one asked for, which
  // an answer from the server's own date check would not do.
  const auto not_modified = [](const std::string& date) {
    TScriptedResponse response;
    response.Raw = "HTTP/1.1 304 Not Modified\r\n" +
                   (date.empty() ? std::string() : "Last-Modified: " + date + "\r\n") + "\r\n";
    return response;
  };
  TScriptedResponse keeps_to_it;
  keeps_to_it.Body = RandomBytes(200000, 5);
  keeps_to_it.LastModified = kDate;
  keeps_to_it.HonourIfModifiedSince = true;
  struct Case {
    const char* name;
    TScriptedResponse response;
    double since_offset_days;  // SinceDate - server date; NAN: no SinceDate
    TDownloadResult result;
    const char* asked;         // the request's If-Modified-Since; empty: none
    double dated_offset_days;  // LastModified - server date
  };
  // The reported date is the earlier of the one asked for and the one in the 304. An answer dated
  // 19:00:00 still gives 18:05:09, while one dated 18:00:00 lowers it by 5 * 60 + 9 = 309 seconds.
  // For the fraction, 18:05:09.6 is asked as 18:05:09; asking for :10 could hide a change made
  // within that second.
  const Case cases[] = {
      {"the server keeps to the date", keeps_to_it, 0, TDownloadResult::NotModified, kDate, 0},
      // A fraction of a second is dropped, never rounded up past the copy held.
      {"a date with a fraction", keeps_to_it, 0.6 * second, TDownloadResult::NotModified, kDate, 0},
      {"a 304 without a date", not_modified(""), 0, TDownloadResult::NotModified, kDate, 0},
      {"a 304 dated later than asked", not_modified(later), 0, TDownloadResult::NotModified, kDate,
       0},
      {"a 304 dated earlier", not_modified(earlier), 0, TDownloadResult::NotModified, kDate,
       -309 * second},
      // Nothing was asked: the answer says nothing of a copy.
      {"a 304 to no question", not_modified(kDate), NAN, TDownloadResult::Failed, "", NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("/patchlist.xml", c.response);
    TMemoryStream into;
    // NAN is unequal even to itself, so it has to be found with isnan.
    const TDateTime since = std::isnan(c.since_offset_days) ? 0 : server_date + c.since_offset_days;
    const auto worker = Run(into, since);
    EXPECT_EQ(LastRequestHeader("If-Modified-Since"), c.asked);
    EXPECT_EQ(worker->Result, c.result);
    EXPECT_EQ(into.Size(), 0);
    if (c.result == TDownloadResult::NotModified) {
      EXPECT_EQ(worker->Failure.Kind, TDownloadFault::None);
      // 1e-7 days is less than a hundredth of a second, so a leftover fraction of 0.6 seconds
      // would fail.
      EXPECT_NEAR(worker->LastModified, server_date + c.dated_offset_days, 1e-7);
    } else {
      EXPECT_EQ(worker->Failure.Kind, TDownloadFault::HttpStatus);
      EXPECT_EQ(worker->Failure.HttpStatus, 304);
    }
  }
}

TEST_F(MemoryDownload, GzipAnswersAreInflatedWithinTheirBounds) {
  const std::string list = CompressibleBytes(300000, 6);
  const std::string compressed = GzipCompress(list);
  // 1048576 bytes, well above the 300000 of the list, so the good answers fit and the two bombs do
  // not.
  const int64_t kBound = int64_t{1} << 20;
  const auto coded = [](const std::string& coding, std::string body) {
    TScriptedResponse response;
    response.Body = std::move(body);
    response.Headers = {{"Content-Encoding", coding}};
    return response;
  };
  // Head and body in one send, so they arrive together.
  const auto raw_gzip = [](const std::string& body) {
    TScriptedResponse response;
    response.Raw = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
    return response;
  };
  TScriptedResponse static_gzip;  // the compressed file to whoever asks for it
  static_gzip.Body = list;
  static_gzip.GzipBody = compressed;
  struct Case {
    const char* name;
    TScriptedResponse response;
    bool accept;
    TDownloadResult result;
    TDownloadFault fault;
    const char* detail;  // in the failure's detail
  };
  // The limit applies to the inflated bytes. Deflate shrinks at most about 1032 to 1, so 128 MiB
  // of zeros still travel as some 130 KB in several pieces, while 4 MiB can fit in about 4 KB.
  // Cutting 9 bytes removes the 8-byte gzip trailer and the last byte of the compressed data.
  // Asking for gzip does not oblige the server to use it, so a plain answer is accepted, but one
  // in another coding is refused.
  const Case cases[] = {
      {"asked and sent", static_gzip, true, TDownloadResult::Done, TDownloadFault::None, ""},
      {"not asked", static_gzip, false, TDownloadResult::Done, TDownloadFault::None, ""},
      {"asked, sent plain", coded("identity", list), true, TDownloadResult::Done,
       TDownloadFault::None, ""},
      {"cut short", coded("gzip", compressed.substr(0, compressed.size() - 9)), true,
       TDownloadResult::Failed, TDownloadFault::BadAnswer, "ends before its end"},
      // Over many pieces, each refused as it arrives; and in one, the last, which the
      // worker takes once the answer is in.
      {"a bomb", coded("gzip", GzipCompress(std::string(size_t{128} << 20, '\0'))), true,
       TDownloadResult::Failed, TDownloadFault::TooLarge, "inflates to more than 1048576"},
      {"a small bomb", raw_gzip(GzipCompress(std::string(size_t{4} << 20, '\0'))), true,
       TDownloadResult::Failed, TDownloadFault::TooLarge, "inflates to more than 1048576"},
      {"a coding not asked for", coded("br", list), true, TDownloadResult::Failed,
       TDownloadFault::BadAnswer, "not asked for: br"},
      {"a gzip label on plain bytes", coded("gzip", list), true, TDownloadResult::Failed,
       TDownloadFault::BadAnswer, "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Route("/patchlist.xml", c.response);
    TMemoryStream into;
    const auto worker = Run(into, 0, [&](TDownloadThread& download) {
      download.AcceptGzip = c.accept;
      download.MaxSize = kBound;
    });
    EXPECT_EQ(LastRequestHeader("Accept-Encoding"), c.accept ? "gzip" : "");
    EXPECT_EQ(worker->Result, c.result);
    EXPECT_EQ(worker->Failure.Kind, c.fault);
    EXPECT_NE(worker->Failure.Detail.find(c.detail), std::string::npos) << worker->Failure.Detail;
    if (c.result == TDownloadResult::Done) {
      EXPECT_TRUE(into.View() == list);
    }
    // Holds for the failures as well: inflating has to stop at the limit, not be measured after
    // everything was written.
    EXPECT_LE(into.Size(), kBound);
  }
}

}  // namespace
}  // namespace quor
