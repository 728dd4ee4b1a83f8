#include "workers/download_thread.h"

#include <cmath>
#include <cstdio>

#include "shell/file_utils.h"
#include "workers/crc32.h"
#include "workers/http_date.h"
#include "workers/http_url.h"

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

}  // namespace

TDownloadThread::TDownloadThread(std::string url, std::string file_path, TDateTime since_date,
                                 TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher),
      Url(std::move(url)),
      FilePath(std::move(file_path)),
      SinceDate(since_date),
      ToFile(true) {
  Checksum = kCrc32Start;
  if (FileExists(PartPath())) {
    part_ = std::make_unique<TFileStream>(PartPath(), TFileMode::ReadWriteExclusive);
    const int64_t size = part_->Size();
    if (size > kResumeOverlap) {
      // Keep all but the last 8192 bytes, which are fetched again.
      part_->Seek(0);
      Checksum = StreamCrc(*part_, static_cast<uint64_t>(size - kResumeOverlap), Checksum);
      part_->Seek(size - kResumeOverlap);
    } else {
      part_.reset();
    }
  }
  if (!part_) part_ = std::make_unique<TFileStream>(PartPath(), TFileMode::CreateExclusive);
  target_ = part_.get();
}

TDownloadThread::TDownloadThread(std::string url, TStream& target, TDateTime since_date,
                                 TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher),
      Url(std::move(url)),
      SinceDate(since_date),
      ToFile(false),
      target_(&target) {}

TDownloadThread::~TDownloadThread() {
  Join();
}

void TDownloadThread::DoWork() {
  ResultCode = kDone;
  THttpClient http;
  http.UserAgent = kUserAgent;
  http.TimeoutMs = TimeoutMs;
  StartOffset = target_->Position();
  http.RangeStart = StartOffset;
  Written = StartOffset;
  http.OnStatus = [&](THttpStatusReason reason) { SocketStatus(http, reason); };
  Progress(Url, StartOffset, 0);

  // A cancel also stops a transfer that waits on a silent server, at once rather than at
  // its next socket event.
  struct TCancelWatcher final : TEventWatcher {
    THttpClient& Http;
    explicit TCancelWatcher(THttpClient& http) : Http(http) {}
    void EventSignalled() override { Http.Stop(); }
  } cancel_watcher(http);
  const TScopedEventWatch watch(CancelEvent, &cancel_watcher);

  std::exception_ptr failure;
  try {
    if (!IsCancelled()) http.Get(PercentEncodeUrl(Url));
    if (IsCancelled() && ResultCode == kDone && !aborted_) ResultCode = kCancelled;
    if (http.StatusCode() != 200 && http.StatusCode() != 206) ResultCode = kFailed;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    Complete(http);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  part_.reset();  // the file form's partial file, when still open
  if (failure) std::rethrow_exception(failure);
}

void TDownloadThread::Complete(THttpClient& http) {
  if (ResultCode == kDone) {
    if (LastModified == 0) {
      ReadLastModified(http);
      if (SinceDate != 0 && LastModified != 0 && !(LastModified - SinceDate >= kOneMillisecond))
        ResultCode = kNotModified;
    }
    FlushReceived(http);
    Progress(Url, Written, StartOffset + http.AnnouncedSize());
    part_.reset();
    if (StartOffset + http.AnnouncedSize() != Written) {
      ResultCode = kFailed;  // the partial file stays for the next attempt
    } else if (ToFile) {
      // A rename never replaces a file; a failure leaves the ".part" file for later.
      RenameFileNoReplace(PartPath(), FilePath);
    }
  } else if (ToFile && ResultCode != kCancelled) {
    part_.reset();
    RemoveFile(PartPath());
  }
  Checksum = Crc32Final(Checksum);
}

void TDownloadThread::SocketStatus(THttpClient& http, THttpStatusReason reason) {
  if (aborted_) return;
  if (IsCancelled() && ResultCode != kCancelled) {
    ResultCode = kCancelled;
    AbortTransfer(http);
    return;
  }
  if (reason == THttpStatusReason::HeadersRead) {
    CheckResponseStart(http);
    return;
  }
  if (reason != THttpStatusReason::ReadCount || http.Body().Size() == 0) return;
  if (LastModified == 0) {
    ReadLastModified(http);
    if (SinceDate != 0 && std::fabs(LastModified - SinceDate) < kOneMillisecond) {
      ResultCode = kNotModified;  // what arrived is not moved into the target
      AbortTransfer(http);
      return;
    }
  }
  FlushReceived(http);
  if (!ToFile && Written - StartOffset > kMaxMemoryBody) {
    ResultCode = kFailed;
    AbortTransfer(http);
    return;
  }
  Progress(Url, Written, StartOffset + http.AnnouncedSize());
}

void TDownloadThread::CheckResponseStart(THttpClient& http) {
  const int status = http.StatusCode();
  if (!ToFile && http.AnnouncedSize() > kMaxMemoryBody) {
    ResultCode = kFailed;
    AbortTransfer(http);
    return;
  }
  if (StartOffset > 0 && status == 200 && ToFile) {
    // The server ignored the range and sends the whole resource: start again from 0.
    part_->SetSize(0);
    part_->Seek(0);
    StartOffset = 0;
    Written = 0;
    Checksum = kCrc32Start;
    Progress(Url, 0, 0);
  } else if (status == 206 && ContentRangeStart(http.Header("Content-Range")) != StartOffset) {
    // Not the part we asked for: refused like an unsatisfiable range.
    ResultCode = kFailed;
    AbortTransfer(http);
  }
}

void TDownloadThread::FlushReceived(THttpClient& http) {
  THttpBody& body = http.Body();
  const size_t size = static_cast<size_t>(body.Size());
  if (size == 0) return;
  Checksum = Crc32Update(Checksum, body.Data(), static_cast<int64_t>(size));
  // Each piece goes to the target as it is: gathering pieces into larger writes cost an
  // extra copy and made the file system work harder, not less (bench/download_bench).
  target_->Write(body.Data(), size);
  Written += static_cast<int64_t>(size);
  body.SetSize(0);
  body.Seek(0);
}

void TDownloadThread::ReadLastModified(THttpClient& http) {
  try {
    LastModified = ParseHttpDateLocal(http.Header("Last-Modified"));
  } catch (...) {
    // An unreadable date leaves LastModified as it was.
  }
}

void TDownloadThread::AbortTransfer(THttpClient& http) {
  aborted_ = true;
  http.Stop();
}

}  // namespace quor
