#pragma once
// Downloads one resource over HTTP on a worker thread, in one of two forms:
//  - into a file: the body goes into FilePath + ".part", which survives an interrupted
//    download and is continued with a range request next time (the last 8192 bytes held
//    are fetched again); a complete body is renamed to FilePath. The CRC-32 of the whole
//    file is computed while the data passes.
//  - into memory: the body goes into the caller's stream. With a SinceDate the worker
//    stops early and reports "not modified" when the server's copy is not newer.
//
// ResultCode: 0 done, 1 failed, 2 cancelled, 3 not modified.

#include <cstdint>
#include <memory>
#include <string>

#include "shell/date_time.h"
#include "shell/file_stream.h"
#include "workers/http_client.h"
#include "workers/worker_thread.h"

namespace quor {

class TDownloadThread final : public TCommonThread {
 public:
  static constexpr uint8_t kDone = 0;
  static constexpr uint8_t kFailed = 1;
  static constexpr uint8_t kCancelled = 2;
  static constexpr uint8_t kNotModified = 3;

  static constexpr int64_t kResumeOverlap = 8192;
  static constexpr const char* kPartSuffix = ".part";
  // A document in memory larger than this is refused (a hostile server must not be able
  // to exhaust memory); far above any real options document or patch list.
  static constexpr int64_t kMaxMemoryBody = int64_t{256} << 20;
  static constexpr const char* kUserAgent = "QuorUpdater/1.0";

  // File form. Opens or creates the partial file now, on the caller's thread, and
  // checksums its kept prefix; throws when it cannot be opened or created.
  TDownloadThread(std::string url, std::string file_path, TDateTime since_date,
                  TMainThreadDispatcher& dispatcher = MainDispatcher());
  // Memory form: the body is written to `target` from its position on.
  TDownloadThread(std::string url, TStream& target, TDateTime since_date,
                  TMainThreadDispatcher& dispatcher = MainDispatcher());
  ~TDownloadThread() override;

  const std::string Url;       // as given, not yet encoded
  const std::string FilePath;  // empty in the memory form
  const TDateTime SinceDate;
  const bool ToFile;

  // Every network wait.
  int TimeoutMs = 90000;

  // Results, read after the wait.
  TDateTime LastModified = 0;  // the server's, in local time; 0 when it sent none
  int64_t StartOffset = 0;     // where the body started in the target (the resume offset)
  int64_t Written = 0;         // StartOffset + body bytes moved into the target
  uint32_t Checksum = 0;       // file form: CRC-32 of the file when ResultCode is 0
  uint8_t ResultCode = kDone;

 private:
  void DoWork() override;
  void Complete(THttpClient& http);
  void SocketStatus(THttpClient& http, THttpStatusReason reason);
  // Checks the status and headers of the answer before any body byte is taken.
  void CheckResponseStart(THttpClient& http);
  void FlushReceived(THttpClient& http);
  void ReadLastModified(THttpClient& http);
  void AbortTransfer(THttpClient& http);
  std::string PartPath() const { return FilePath + kPartSuffix; }

  TStream* target_ = nullptr;
  std::unique_ptr<TFileStream> part_;
  bool aborted_ = false;
};

}  // namespace quor
