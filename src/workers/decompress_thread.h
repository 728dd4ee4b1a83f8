#pragma once
// Unpacks one ".lzma" archive (the legacy container: 13-byte header, then LZMA1 data), or
// applies one delta (see zstd_delta.h) to a local file, into a file on a worker thread.
// There is no cancel: once started, it runs to its end.
//
// Header: properties byte (lc + 9 * (lp + 5 * pb)), dictionary size (32-bit LE), unpacked
// size (64-bit LE; all bits set when the data ends with an end marker instead).
//
// Delta mode (Base set): ArchivePath names the delta, Base the file it applies to. A delta
// of the zstd form reads the base whole first; one of the difference form reads it where
// its runs say, in bounded memory (DiffDecoderMemory) whatever the sizes. The result is
// written, checked and reported as an archive's.
//
// Result: Fault (and Error, its text). With Fault None, OutputPath holds the complete
// unpacked data, and it has ExpectedSize bytes, the CRC-32 ExpectedChecksum and the
// strong hash ExpectedHash when those are given. On a failure the output file stays
// (empty, or what was decoded before the fault); the caller deletes it. Messages:
//   "Incorrect stream size."       fewer than 5 bytes
//   "Incorrect stream properties." properties byte above 224, lc + lp above 4, or a
//                                  dictionary size of 2^31 or more
//   "Can't read stream size."      the file ends inside the size field, or the size is 0
//                                  or beyond 2^63 (other than "not given")
//   "Error in data stream."        corrupt data, a stream that ends before or after the
//                                  header's size, an archive that ends too early, or
//                                  bytes after the end of the stream; a delta the
//                                  decoder refuses (see TDeltaFault)
//   "Unpacked file differs from the list."
//                                  the header's size (a delta's stated size) is not
//                                  ExpectedSize, the output would grow past it, or its
//                                  CRC-32 is not ExpectedChecksum, or its strong hash not
//                                  ExpectedHash
//   "The local file is too large to patch."
//                                  a zstd delta's base is larger than DeltaMaxBytes
// A base that cannot be opened or that is reached through a link fails with the file
// error, naming it.
//
// Progress: (ArchivePath, 0, total) first, then about 50 positions, then (ArchivePath,
// total, total) once the output is written out. With a known size the figures are
// unpacked bytes. Without one they are bytes of the archive consumed out of its file
// size, the only figure that says how far the work is. A delta's known size is
// ExpectedSize.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "codec/lzma_header.h"
#include "codec/zstd_delta.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "shell/fault_error.h"
#include "shell/file_error.h"
#include "tasks/worker_thread.h"
#include "trust/strong_hash.h"
#include "workers/unpack_head_start.h"

namespace quor {

class TFileStream;

// Why an unpacking (or a delta) did not give the listed file.
enum class TUnpackFault {
  None,
  BadHeader,     // the header does not read, or asks for what the decoder cannot take
  Damaged,       // corrupt data, a stream that ends early or goes on; a delta refused
  NotListed,     // the result is not the listed file (size, CRC-32 or strong hash)
  BaseTooLarge,  // a delta's base is larger than DeltaMaxBytes
  FileFailed,    // a file could not be opened, read or written (FileFailure says why)
  OutOfMemory,
};

// A failure the work found, with its message (one of those above).
using TUnpackError = TFaultError<TUnpackFault>;

class TDecompressWork : public TCommonThread {
 public:
  static constexpr size_t kBufferSize = 65536;
  // The size field's value when the data ends with an end marker instead.
  static constexpr uint64_t kSizeNotGiven = kLzmaSizeNotGiven;

  // Both files below trusted folders: no link is followed on the way, the archive must be
  // a plain file and the output is created afresh (it must not exist).
  TDecompressWork(TContainedPath archive_path, TContainedPath output_path,
                  TMainThreadDispatcher& dispatcher = MainDispatcher());

  const std::string ArchivePath;
  const std::string OutputPath;
  // What the list says of the unpacked file, set before the work starts: its size (-1:
  // not known), CRC-32 and strong hash. Unpacking stops as soon as the output would pass
  // the size. The checksums are computed as the output is written: no second read.
  int64_t ExpectedSize = -1;
  std::optional<uint32_t> ExpectedChecksum;
  std::optional<TFileHash> ExpectedHash;
  // The header's unpacked size, set as decoding starts; -1 when the archive does not give
  // one (its size field read as a signed number). In delta mode the size the delta
  // states, -1 until its header is read.
  int64_t UnpackedSize = 0;
  // Delta mode: the local file the delta at ArchivePath applies to, below a trusted folder
  // (no link is followed on the way, and it must be a plain file), and the delta's form.
  std::optional<TContainedPath> Base;
  TDeltaForm Form = TDeltaForm::Zstd;
  // The zstd form's largest base read whole, and its largest result when ExpectedSize is
  // not given; the difference form needs no such bound.
  int64_t DeltaMaxBytes = kDefaultDeltaMaxBytes;
  // Flush the output to the disk once it has passed its checks, on this thread: whoever
  // puts it in place then only renames it. A flush that fails is not an error here, as
  // it is not where the file is renamed.
  bool FlushToDisk = false;
  // An archive's unpacking begun while it downloaded (TStreamedUnpack), its output already
  // at OutputPath: the work goes on from there. Without one that fits (delta mode, no
  // strong hash where one is asked for, an output file that is not what it left) the
  // output is emptied and the work starts from the beginning.
  std::unique_ptr<TUnpackHeadStart> HeadStart;

  // Results, read after the wait: None when OutputPath holds the listed file.
  TUnpackFault Fault = TUnpackFault::None;
  TFileFailure FileFailure;  // with FileFailed

 protected:
  ~TDecompressWork() override = default;

 private:
  enum class TDecoderProgressKind { Maximum, Position };
  class TOutputBuffer;

  void DoWork() override;
  void Unpack();
  // Each writes the whole result through `out` and returns its size.
  int64_t UnpackLzma(TFileStream& archive, TOutputBuffer& out);
  // The output file: the head start's when it can be gone on with, else made afresh.
  std::unique_ptr<TFileStream> OpenOutput();
  int64_t ApplyDelta(TFileStream& delta, TOutputBuffer& out);
  int64_t ApplyDiffDelta(TFileStream& delta, TOutputBuffer& out);
  void DecoderProgress(TDecoderProgressKind kind, int64_t value);

  TContainedPath archive_;
  TContainedPath output_;
  int64_t progress_total_ = 0;
};

// The worker: joins its thread before any part of the work is destroyed.
using TDecompressThread = TWorker<TDecompressWork>;

}  // namespace quor
