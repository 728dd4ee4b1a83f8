#include "workers/download_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "codec/crc32.h"
#include "net/http_date.h"
#include "net/http_url.h"
#include "shell/file_error.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

constexpr double kOneMillisecond = 1.0 / 86400000.0;

// "bytes A-B/C" -> A; -1 when it does not read.
int64_t ContentRangeStart(const std::string& value) {
  if (value.compare(0, 6, "bytes ") != 0) return -1;
  int64_t start = 0;
  size_t i = 6;
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return -1;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    if (start > (INT64_MAX - 9) / 10) return -1;
    start = start * 10 + (value[i] - '0');
  }
  return i < value.size() && value[i] == '-' ? start : -1;
}

// The system's error code behind a failed file operation; 0 when none is known.
int SystemErrorOf(const std::exception& error) {
  const auto* file_error = dynamic_cast<const TFileError*>(&error);
  return file_error ? file_error->Code() : 0;
}

}  // namespace

TDownloadWork::TDownloadWork(std::string url, const TContainedPath& file_path, TDateTime since_date,
                             std::optional<TPartRecord> resume, TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher),
      Url(std::move(url)),
      FilePath(file_path.Full()),
      SinceDate(since_date),
      ToFile(true),
      file_path_(file_path),
      part_path_(file_path.WithSuffix(kPartSuffix)) {
  PreparePartialFile(resume);
  target_ = part_.get();
}

void TDownloadWork::PreparePartialFile(const std::optional<TPartRecord>& resume) {
  crc_ = kCrc32Start;
  const int64_t size = GetFileSize64(part_path_.Full());
  // Only a file this worker left, unchanged since, is trusted as the start of the
  // resource: anyone may have put another one there.
  if (resume && size == resume->Size && size > kResumeOverlap) {
    try {
      part_ = std::make_unique<TFileStream>(part_path_, TFileMode::ReadWriteExclusive);
      // One pass gives both the register of the kept prefix and the check of the whole.
      part_->Seek(0);
      const uint32_t kept = StreamCrc(*part_, static_cast<uint64_t>(size - kResumeOverlap), crc_);
      part_->Seek(size - kResumeOverlap);
      const uint32_t whole = StreamCrc(*part_, static_cast<uint64_t>(kResumeOverlap), kept);
      if (part_->Size() == resume->Size && Crc32Final(whole) == resume->Crc) {
        // The last 8192 bytes held are fetched again. They go at once, so the file holds
        // exactly the bytes its record will speak for however this attempt ends.
        part_->SetSize(size - kResumeOverlap);
        part_->Seek(size - kResumeOverlap);
        crc_ = kept;
        return;
      }
    } catch (const std::exception&) {
      // A link, a second name, an unreadable file: replaced below like any file that
      // cannot be trusted.
    }
    part_.reset();
  }
  // Whatever is under the name (a planted file or link, an older attempt) goes; the new
  // partial file is made afresh, so nothing outside the folder can be written through it.
  RemoveFile(part_path_);
  part_settled_ = true;  // nothing stays under the name until the answer starts
}

bool TDownloadWork::EnsurePartialFile(THttpClient& http) {
  if (!ToFile || part_) return true;
  try {
    RemoveFile(part_path_);
    part_ = std::make_unique<TFileStream>(part_path_, TFileMode::CreateExclusive);
  } catch (const std::exception& error) {
    Failure.Detail = "Cannot create " + part_path_.Full() + ": " + error.what();
    Failure.SystemError = SystemErrorOf(error);
    Refuse(http, TDownloadFault::LocalFile);
    return false;
  }
  target_ = part_.get();
  part_settled_ = false;
  return true;
}

TDownloadWork::TDownloadWork(std::string url, TStream& target, TDateTime since_date,
                             TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher),
      Url(std::move(url)),
      SinceDate(since_date),
      ToFile(false),
      MaxSize(kMaxMemoryBody),
      target_(&target) {}

// A cancel also stops a transfer that waits on a silent server, at once rather than at its
// next socket event, and a request that waits for its place or its turn.
class TDownloadWork::TCancelWatcher final : public TEventWatcher {
 public:
  explicit TCancelWatcher(THttpClient& http) : http_(http) {}
  void EventSignalled() override { http_.Stop(); }

 private:
  THttpClient& http_;
};

THttpClient& TDownloadWork::Begin() {
  Result = TDownloadResult::Done;
  http_ = std::make_unique<THttpClient>();
  THttpClient& http = *http_;
  http.TimeoutMs = TimeoutMs;
  http.DeadlineMs = DeadlineMs;
  http.Session = Session;
  http.MayWaitBehind = MayWaitBehind;
  http.SpeedFloor = SpeedFloor;
  StartOffset = target_ ? target_->Position() : 0;
  http.RangeStart = StartOffset;
  // Only a document in memory is asked about by date: the caller keeps its own copy of it
  // and takes "not modified" as "use that". Archives never are.
  http.IfModifiedSince = ToFile || SinceDate == 0 ? std::string() : FormatHttpDateLocal(SinceDate);
  asked_since_ = !http.IfModifiedSince.empty();
  http.AcceptGzip = AcceptGzip && !ToFile && StartOffset == 0;
  gzip_.reset();
  Written = StartOffset;
  if (!ToFile) crc_ = kCrc32Start;
  http.OnStatus = [this, &http](THttpStatusReason reason) { SocketStatus(http, reason); };
  Progress(Url, StartOffset, 0);
  cancel_watcher_ = std::make_unique<TCancelWatcher>(http);
  cancel_watch_ = std::make_unique<TScopedEventWatch>(CancelEvent, cancel_watcher_.get());
  return http;
}

void TDownloadWork::DoWork() {
  THttpClient& http = Begin();
  bool got = false;
  std::exception_ptr thrown;
  try {
    got = !IsCancelled() && http.Get(PercentEncodeUrl(Url));
  } catch (...) {
    thrown = std::current_exception();
  }
  End(got, thrown);
}

void TDownloadWork::Launch(std::function<void()> ended) {
  if (!Session) {
    TCommonThread::Launch(std::move(ended));
    return;
  }
  ended_ = std::move(ended);
  std::exception_ptr failure;
  try {
    THttpClient& http = Begin();
    if (!IsCancelled()) {
      // From here on the session ends it, perhaps before Submit returns.
      http.Submit(PercentEncodeUrl(Url), [this] { EndServed(); });
      return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  EndServed(failure);
}

void TDownloadWork::EndServed(std::exception_ptr failure) {
  const std::function<void()> ended = std::move(ended_);
  Finish([&] {
    if (failure) std::rethrow_exception(failure);
    bool got = false;
    std::exception_ptr thrown;
    try {
      got = http_->Outcome();
    } catch (...) {
      thrown = std::current_exception();
    }
    End(got, thrown);
  });
  // Nothing of the work is touched from here on: its owner may destroy it.
  ended();
}

void TDownloadWork::End(bool got, std::exception_ptr thrown) {
  THttpClient& http = *http_;
  // A file that cannot be written (a full disk, a lost volume) ends the transfer; what
  // reached the file before stays, recorded, for a later attempt.
  const auto local_failure = [&](const std::exception& error) {
    if (Failure.Kind == TDownloadFault::None || Failure.Kind == TDownloadFault::Network) {
      Failure.Kind = TDownloadFault::LocalFile;
      Failure.SystemError = SystemErrorOf(error);
      Failure.Detail = error.what();
    }
  };
  try {
    if (thrown) std::rethrow_exception(thrown);
    if (!got && Failure.Kind == TDownloadFault::None && !IsCancelled()) {
      Failure.Kind = http.NotAnAddress() ? TDownloadFault::NotAnAddress
                     : http.Malformed()  ? TDownloadFault::BadAnswer
                                         : TDownloadFault::Network;
      Failure.Net = http.Fault();
      Failure.Tls = http.TlsFault();
      Failure.Detail = http.LastError();
    }
    if (IsCancelled() && Result == TDownloadResult::Done && !aborted_)
      Result = TDownloadResult::Cancelled;
    // A cancel before the answer keeps what a resumed partial file holds.
    const bool not_modified_answer =
        Result == TDownloadResult::NotModified && http.StatusCode() == 304 && got;
    if (Result != TDownloadResult::Cancelled && !not_modified_answer &&
        ((http.StatusCode() != 200 && http.StatusCode() != 206) || http.Malformed()))
      Result = TDownloadResult::Failed;
  } catch (const std::exception& error) {
    local_failure(error);
  }
  if (answered_) Failure.HttpStatus = http.StatusCode();
  WrittenAhead = http.WrittenAhead();
  if (got && Failure.Kind == TDownloadFault::None && Result == TDownloadResult::Failed)
    Failure.Kind = TDownloadFault::HttpStatus;
  try {
    Complete(http);
  } catch (const std::exception& error) {
    local_failure(error);
  }
  part_.reset();  // the file form's partial file, when still open
  if (Failure.Kind == TDownloadFault::LocalFile && Result == TDownloadResult::Done)
    Result = TDownloadResult::Interrupted;
  if (Result == TDownloadResult::Cancelled) Failure.Kind = TDownloadFault::Cancelled;
  if (Result == TDownloadResult::Done || Result == TDownloadResult::NotModified)
    Failure = {.HttpStatus = Failure.HttpStatus, .SystemError = 0, .Detail = {}};
  // A partial file that stays behind is recorded, so a later attempt can trust it. The
  // register and Written cover exactly the bytes that reached it.
  if (ToFile && !part_settled_) PartLeft = TPartRecord{Written, Crc32Final(crc_)};
  Checksum = Crc32Final(crc_);
  // The client and what it holds go now, not with the worker: a finished download may
  // wait a while for the loop to take it back.
  cancel_watch_.reset();
  cancel_watcher_.reset();
  http_.reset();
}

void TDownloadWork::Complete(THttpClient& http) {
  if (Result == TDownloadResult::Done) {
    if (LastModified == 0) {
      // The second of two different not-modified tests, on purpose (the first is in
      // SocketStatus): a body that arrived whole before any piece was taken is not
      // modified when the server's copy is not newer, older included. Callers rely on
      // both as they stand; do not make one like the other (the test
      // MemoryDownload.NotModifiedOnBothSidesOfOnePiece fails when someone does).
      ReadLastModified(http);
      if (SinceDate != 0 && LastModified != 0 && !(LastModified - SinceDate >= kOneMillisecond))
        Result = TDownloadResult::NotModified;
    }
    FlushReceived(http);
    // A compressed body that did not inflate was refused there; its length says nothing.
    if (Result == TDownloadResult::Failed) return;
    const int64_t announced = std::min(http.AnnouncedSize(), RoomAfter(StartOffset));
    Progress(Url, Written, StartOffset + announced);
    part_.reset();
    if (http.AnnouncedSize() != announced || StartOffset + announced != Written) {
      Result = TDownloadResult::Interrupted;  // the partial file stays for the next attempt
      if (Failure.Kind == TDownloadFault::None) {
        Failure.Kind = TDownloadFault::Network;
        Failure.Net = TNetFault::Cut;
        Failure.Detail = "The answer ended before its announced length";
      }
    } else if (ToFile) {
      // A rename never replaces a file; a failure leaves the ".part" file for later.
      part_settled_ = RenameFileNoReplace(part_path_, file_path_);
    } else if (gzip_ && Result == TDownloadResult::Done) {
      // Every announced byte came, yet the compressed data stops inside a member: the
      // server's file is cut, and trying again brings the same.
      try {
        gzip_->Finish();
      } catch (const TGzipError& error) {
        Failure.Detail = error.what();
        Refuse(http, TDownloadFault::BadAnswer);
      }
    }
  } else if (ToFile && Result != TDownloadResult::Cancelled) {
    part_.reset();
    RemoveFile(part_path_);
    part_settled_ = true;
  }
}

void TDownloadWork::SocketStatus(THttpClient& http, THttpStatusReason reason) {
  if (aborted_) return;
  if (IsCancelled() && Result != TDownloadResult::Cancelled) {
    Result = TDownloadResult::Cancelled;
    AbortTransfer(http);
    return;
  }
  if (reason == THttpStatusReason::HeadersRead) {
    CheckResponseStart(http);
    return;
  }
  if (reason != THttpStatusReason::ReadCount || http.Body().Size() == 0) return;
  if (ToFile && !part_) {
    // The body of an answer that makes no partial file (an error page): read past, so the
    // connection can carry the next request, unless it goes on and on.
    discarded_ += http.Body().Size();
    http.Body().Clear();
    if (discarded_ > kMaxErrorBody) Refuse(http, TDownloadFault::HttpStatus);
    return;
  }
  if (LastModified == 0) {
    // The first of two different not-modified tests, on purpose (the second is in
    // Complete): while a body is still arriving, only a date equal to SinceDate stops
    // the transfer; an older copy is taken whole. Do not make one like the other (see the
    // test named in Complete).
    ReadLastModified(http);
    if (SinceDate != 0 && std::fabs(LastModified - SinceDate) < kOneMillisecond) {
      Result = TDownloadResult::NotModified;  // what arrived is not moved into the target
      AbortTransfer(http);
      return;
    }
  }
  // More than may arrive (an answer without a length that does not end) is refused
  // before it is written.
  if (http.Body().Size() > RoomAfter(Written)) {
    Refuse(http, TDownloadFault::TooLarge);
    return;
  }
  FlushReceived(http);
  Progress(Url, Written, StartOffset + std::min(http.AnnouncedSize(), RoomAfter(StartOffset)));
}

void TDownloadWork::CheckResponseStart(THttpClient& http) {
  answered_ = true;
  const int status = http.StatusCode();
  if (status == 304) {
    // Only an answer to the question asked: a 304 to a request that named no date says
    // nothing of a copy (and fails below like any status but 200 and 206).
    if (asked_since_) TakeNotModified(http);
    return;
  }
  if (status == 200 && !TakeContentEncoding(http)) return;
  if (StartOffset > 0 && status == 200 && ToFile) {
    // The server ignored the range and sends the whole resource: start again from 0.
    part_->Clear();
    StartOffset = 0;
    Written = 0;
    crc_ = kCrc32Start;
    Progress(Url, 0, 0);
  } else if (status == 206 && ContentRangeStart(http.Header("Content-Range")) != StartOffset) {
    // Not the part we asked for: refused like an unsatisfiable range.
    Refuse(http, TDownloadFault::BadAnswer);
    return;
  }
  // The resource may not pass MaxSize: an archive far larger than its file could ever
  // need would only fill the disk. Compared without adding, so no length overflows.
  if (http.AnnouncedSize() > RoomAfter(StartOffset)) {
    Refuse(http, TDownloadFault::TooLarge);
    return;
  }
  if (status == 200 || status == 206) EnsurePartialFile(http);
}

bool TDownloadWork::TakeContentEncoding(THttpClient& http) {
  if (!http.AcceptGzip) return true;
  const std::string coding = http.Header("Content-Encoding");
  if (coding.empty() || EqualsNoCase(coding, "identity")) return true;
  if (!EqualsNoCase(coding, "gzip") && !EqualsNoCase(coding, "x-gzip")) {
    // Only gzip was asked for; anything else would be taken for the document itself.
    Failure.Detail = "The answer comes in a coding that was not asked for: " + coding;
    Refuse(http, TDownloadFault::BadAnswer);
    return false;
  }
  gzip_ = std::make_unique<TGzipDecoder>(RoomAfter(StartOffset),
                                         [this](std::span<const uint8_t> inflated) {
                                           target_->Write(inflated.data(), inflated.size());
                                         });
  return true;
}

void TDownloadWork::TakeNotModified(THttpClient& http) {
  Result = TDownloadResult::NotModified;
  ReadLastModified(http);
  // The server's date when it gives one no later than the date asked about (an earlier
  // one puts a stored date that ran ahead right); otherwise the copy held is as current
  // as its own date says.
  if (LastModified == 0 || LastModified - SinceDate >= kOneMillisecond) LastModified = SinceDate;
}

void TDownloadWork::FlushReceived(THttpClient& http) {
  THttpBody& body = http.Body();
  const size_t size = static_cast<size_t>(body.Size());
  if (size == 0) return;
  if (gzip_) {
    try {
      gzip_->Feed({body.Data(), size});
    } catch (const TGzipError& error) {
      body.Clear();
      Failure.Detail = error.what();
      Refuse(http, error.Fault() == TGzipFault::TooLarge ? TDownloadFault::TooLarge
                                                         : TDownloadFault::BadAnswer);
      return;
    }
  } else {
    // Each piece goes to the target as it is: gathering pieces into larger writes cost an
    // extra copy and made the file system work harder, not less (bench/download_bench).
    // The register and Written follow only once the piece is written.
    target_->Write(body.Data(), size);
  }
  crc_ = Crc32Update(crc_, body.Data(), static_cast<int64_t>(size));
  Written += static_cast<int64_t>(size);
  if (OnArrived) OnArrived(Written - static_cast<int64_t>(size), {body.Data(), size});
  body.Clear();
}

void TDownloadWork::ReadLastModified(THttpClient& http) {
  try {
    LastModified = ParseHttpDateLocal(http.Header("Last-Modified"));
  } catch (...) {
    // An unreadable date leaves LastModified as it was.
  }
}

void TDownloadWork::AbortTransfer(THttpClient& http) {
  aborted_ = true;
  http.Stop();
}

void TDownloadWork::Refuse(THttpClient& http, TDownloadFault why) {
  Result = TDownloadResult::Failed;
  if (Failure.Kind == TDownloadFault::None) Failure.Kind = why;
  AbortTransfer(http);
}

}  // namespace quor
