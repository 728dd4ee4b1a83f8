#pragma once
// Downloads one resource over HTTP on a worker thread, in one of two forms:
//  - into a file: the body goes into FilePath + ".part", which survives an interrupted
//    download. A new partial file is made only once the answer starts, so that requests
//    waiting for their turn hold none. A partial file is continued with a range request next time
//    (the last 8192 bytes held are fetched again) only when the caller gives the record of it that
//    the worker left when it was interrupted (PartLeft) and the file is still exactly that; any
//    other partial file is deleted and the download starts from the beginning. A complete body is
//    renamed to FilePath. The CRC-32 of the whole file is computed while the data passes.
//  - into memory: the body goes into the caller's stream. With a SinceDate the request
//    asks "If-Modified-Since" that date, a 304 answer is "not modified", and for a server
//    that answers in full anyway the worker stops early and reports "not modified" when
//    the server's copy is not newer. With AcceptGzip it asks for a gzip body and inflates
//    it into the stream.
//
// How it ended is a TDownloadResult.
//
// Through a session, a download has no thread of its own: it waits in the session for a
// place and its turn, and its answer is read and written to the target by the thread that
// serves its connection (see THttpSession). Without one, it runs on a thread of the pool
// over a connection of its own.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "codec/gzip_decoder.h"
#include "net/http_client.h"
#include "shell/contained_path.h"
#include "shell/date_time.h"
#include "shell/file_stream.h"
#include "tasks/worker_thread.h"

namespace quor {

// What a download left in its partial file when it was interrupted: the file is continued
// only when it still has exactly this size and CRC-32.
struct TPartRecord {
  int64_t Size = 0;
  uint32_t Crc = 0;

  friend bool operator==(const TPartRecord&, const TPartRecord&) = default;
};

// Why a download did not bring its resource. With Result Done or NotModified: None.
enum class TDownloadFault {
  None,
  Cancelled,     // CancelEvent was set
  NotAnAddress,  // the address is not one the client can request
  Network,       // the network failed (Net, and Tls for TNetFault::Insecure, say how)
  HttpStatus,    // the server answered with a status other than 200 and 206 (HttpStatus)
  BadAnswer,     // an answer that does not read, or a range other than the one asked for
  TooLarge,      // the answer announces or sends more than MaxSize
  LocalFile,     // the partial file could not be made or written (SystemError)
};

// What went wrong, as typed facts; the texts the player sees are made from them where they
// are shown.
struct TDownloadFailure {
  TDownloadFault Kind = TDownloadFault::None;
  TNetFault Net = TNetFault::Other;
  TTlsFault Tls = TTlsFault::Handshake;
  int HttpStatus = 0;   // the final answer's status; 0 before one came
  int SystemError = 0;  // the system's error code of a LocalFile failure, when known
  // What failed, in the words of the layer that saw it: for diagnostics, and for a TLS
  // handshake fault the reason the player is given.
  std::string Detail;
};

// How a download ended: what became of the partial file (file form) and whether trying
// again can help.
enum class TDownloadResult {
  // The whole resource is in the target; file form: renamed to FilePath (the partial file
  // stays when that rename was refused, recorded in PartLeft), Checksum is its CRC-32.
  Done,
  // The answer broke off short of its announced length (a dropped connection, a time-out,
  // a deadline): the partial file stays, recorded in PartLeft. Trying again helps, and
  // continues where this one stopped.
  Interrupted,
  // There was no usable answer (no connection, a status other than 200/206, a range that
  // was not asked for, more than MaxSize): the partial file is deleted. Trying again helps
  // only once the network or the server has changed.
  Failed,
  // CancelEvent was set: the partial file stays, recorded in PartLeft.
  Cancelled,
  // Memory form with a SinceDate: the server's copy is not newer. The caller keeps what it
  // had; trying again gives the same answer.
  NotModified,
};

class TDownloadWork : public TCommonThread {
 public:
  static constexpr int64_t kResumeOverlap = 8192;
  static constexpr const char* kPartSuffix = ".part";
  // A document in memory larger than this is refused (a hostile server must not be able
  // to exhaust memory); far above any real options document or patch list.
  static constexpr int64_t kMaxMemoryBody = int64_t{256} << 20;
  // The body of an error answer read past, in the file form, to keep the connection.
  static constexpr int64_t kMaxErrorBody = int64_t{64} << 10;

  // File form, below a trusted folder (no link is followed on the way). Settles the
  // partial file now, on the caller's thread: with `resume`, a partial file that matches it
  // is checked and continued; any other is deleted, and a new one is made when the answer
  // starts. A partial file that cannot be made then (a missing folder, a link on the way)
  // fails the download.
  TDownloadWork(std::string url, const TContainedPath& file_path, TDateTime since_date,
                std::optional<TPartRecord> resume = std::nullopt,
                TMainThreadDispatcher& dispatcher = MainDispatcher());
  // Memory form: the body is written to `target` from its position on.
  TDownloadWork(std::string url, TStream& target, TDateTime since_date,
                TMainThreadDispatcher& dispatcher = MainDispatcher());

  const std::string Url;       // as given, not yet encoded
  const std::string FilePath;  // empty in the memory form
  const TDateTime SinceDate;
  const bool ToFile;

  // The run's connections and speed limit; none: a connection (and a thread) of the
  // download's own.
  THttpSession* Session = nullptr;
  // The resource is expected to be short: its request may wait behind others on a kept
  // connection (THttpClient::MayWaitBehind).
  bool MayWaitBehind = false;
  // Every network wait.
  int TimeoutMs = 90000;
  // The whole request, however the server paces it; 0: no bound beyond TimeoutMs.
  int DeadlineMs = 0;
  // The most bytes the target may hold from its start (file form: the whole resource,
  // resumed prefix included; no bound unless set; memory form: the body, at most
  // kMaxMemoryBody unless set lower). An answer that announces more, or sends more, fails
  // at once; its partial file is deleted.
  int64_t MaxSize = INT64_MAX;
  // The slowest pace the answer may keep (THttpClient::SpeedFloor); a source below it
  // fails the download, its partial file kept for the next source to continue.
  std::optional<TSpeedFloor> SpeedFloor;
  // Memory form from the start of the resource: asks for the body in gzip; a gzip answer
  // is inflated into the target, and must not inflate to more than MaxSize either. An
  // answer in any other coding (but none) is refused.
  bool AcceptGzip = false;
  // Each piece of the body once it is in the target, with where it starts there (a
  // resumed download's first piece starts past the bytes it kept; an answer that ignored
  // the range starts again from 0). Called on the thread that writes the target, which
  // may serve other requests too: it must not wait.
  std::function<void(int64_t offset, std::span<const uint8_t> bytes)> OnArrived;

  // Results, read after the wait.
  TDateTime LastModified = 0;  // the server's, in local time; 0 when it sent none
  int64_t StartOffset = 0;     // where the body started in the target (the resume offset)
  int64_t Written = 0;         // StartOffset + body bytes moved into the target
  uint32_t Checksum = 0;       // file form: CRC-32 of the file when Result is Done
  TDownloadResult Result = TDownloadResult::Done;
  // Why it ended as it did, unless it brought the resource.
  TDownloadFailure Failure;
  // File form: the record of a partial file kept for a later attempt (interrupted,
  // cancelled or short); empty when none was kept.
  std::optional<TPartRecord> PartLeft;
  // Its request was written ahead of an earlier answer (pipelined): a server or
  // middlebox that mishandles that may have given it another's answer, or cut it.
  bool WrittenAhead = false;

 protected:
  ~TDownloadWork() override = default;

 private:
  class TCancelWatcher;
  void Launch(std::function<void()> ended) override;
  void DoWork() override;
  // The client of the request, set up; progress at the start; a cancel watched.
  THttpClient& Begin();
  // After the request (`got`: it completed; `thrown`: what it threw): the result, the
  // partial file, the checksum.
  void End(bool got, std::exception_ptr thrown);
  // The last step of a download served by the session: it ended, or (`failure`, or
  // cancelled before it was handed over) never started.
  void EndServed(std::exception_ptr failure = nullptr);
  void Complete(THttpClient& http);
  void SocketStatus(THttpClient& http, THttpStatusReason reason);
  // Checks the status and headers of the answer before any body byte is taken.
  void CheckResponseStart(THttpClient& http);
  // The answer's Content-Encoding, when the request asked for gzip: an inflater for a gzip
  // body; false when the answer was refused.
  bool TakeContentEncoding(THttpClient& http);
  // A 304 to the request's If-Modified-Since: not modified, dated.
  void TakeNotModified(THttpClient& http);
  void FlushReceived(THttpClient& http);
  void ReadLastModified(THttpClient& http);
  void AbortTransfer(THttpClient& http);
  // Ends the download as failed for `why`; the partial file goes.
  void Refuse(THttpClient& http, TDownloadFault why);
  void PreparePartialFile(const std::optional<TPartRecord>& resume);
  // File form: makes the new partial file when there is none yet; false when it cannot.
  bool EnsurePartialFile(THttpClient& http);
  // The bytes after `offset` an answer may still bring without passing MaxSize.
  int64_t RoomAfter(int64_t offset) const { return offset >= MaxSize ? 0 : MaxSize - offset; }

  // While the request runs (Begin to End).
  std::unique_ptr<THttpClient> http_;
  std::unique_ptr<TEventWatcher> cancel_watcher_;
  std::unique_ptr<TScopedEventWatch> cancel_watch_;
  std::function<void()> ended_;  // served by the session: the worker's own end

  TContainedPath file_path_;
  TContainedPath part_path_;
  TStream* target_ = nullptr;
  std::unique_ptr<TFileStream> part_;
  // Memory form, a gzip answer: inflates the body into the target.
  std::unique_ptr<TGzipDecoder> gzip_;
  bool asked_since_ = false;  // the request carried If-Modified-Since
  // The CRC-32 register over exactly the Written bytes of the target.
  uint32_t crc_ = 0;
  int64_t discarded_ = 0;  // body bytes of an error answer read past
  bool aborted_ = false;
  bool answered_ = false;      // the head of the final answer was read
  bool part_settled_ = false;  // the partial file was renamed into place or deleted
};

// The worker: joins its thread before any part of the work is destroyed.
using TDownloadThread = TWorker<TDownloadWork>;

}  // namespace quor
