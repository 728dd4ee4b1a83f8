#include "workers/decompress_thread.h"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/crc32.h"
#include "codec/diff_delta.h"
#include "codec/lzma_decoder.h"
#include "codec/lzma_header.h"
#include "codec/zstd_delta.h"
#include "shell/file_error.h"
#include "shell/file_stream.h"
#include "shell/file_system_steps.h"

namespace quor {
namespace {

constexpr const char* kBadData = "Error in data stream.";
constexpr const char* kNotListed = "Unpacked file differs from the list.";
constexpr const char* kBaseTooLarge = "The local file is too large to patch.";

constexpr int64_t kHeaderSize = static_cast<int64_t>(kLzmaHeaderSize);
constexpr int64_t kProgressSteps = 50;

// The header from the archive's first bytes; the file is left just past it.
// `empty_listed`: the list says the file is empty, so a header size of 0 is its size.
TLzmaHeader ReadHeader(TFileStream& archive, bool empty_listed) {
  char bytes[kLzmaHeaderSize];
  const size_t got = archive.Read(bytes, sizeof bytes);
  try {
    return ParseLzmaHeader(std::string_view(bytes, got), empty_listed);
  } catch (const std::runtime_error& error) {
    throw TUnpackError(TUnpackFault::BadHeader, error.what());
  }
}

// The fault a failure of the work stands for.
TUnpackFault FaultOf(const std::exception& error, TFileFailure& file_failure) {
  if (const auto* unpack = dynamic_cast<const TUnpackError*>(&error)) return unpack->Fault();
  if (const auto* lzma = dynamic_cast<const TLzmaError*>(&error))
    return lzma->Fault() == TLzmaFault::BadProperties ? TUnpackFault::BadHeader
                                                      : TUnpackFault::Damaged;
  if (dynamic_cast<const std::bad_alloc*>(&error)) return TUnpackFault::OutOfMemory;
  file_failure = FileFailureOf(error);
  return file_failure.Kind == TFileFault::Other ? TUnpackFault::Damaged : TUnpackFault::FileFailed;
}

// Positions about every 1/kProgressSteps of the total, each once the work reaches its
// threshold; with fewer than kProgressSteps units, one before every step.
class TProgressSteps {
 public:
  explicit TProgressSteps(int64_t total) : step_(total / kProgressSteps), threshold_(step_) {}

  // True when `measure` has reached the next threshold, which then moves on.
  bool Due(int64_t measure) {
    if (measure < threshold_) return false;
    threshold_ += step_;
    return true;
  }
  // `room` cut so an output now at `written` stops at the next threshold: the positions
  // then land on it exactly.
  size_t RoomUntilNext(int64_t written, size_t room) const {
    if (step_ > 0 && threshold_ > written)
      return static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(room), threshold_ - written));
    return room;
  }

 private:
  int64_t step_;
  int64_t threshold_;
};

// The local file a delta applies to, whole; never through a link.
std::vector<uint8_t> ReadBase(const TContainedPath& path, int64_t most) {
  TFileStream file(path, TFileMode::ReadDenyWrite);
  const int64_t size = file.Size();
  if (size > most) throw TUnpackError(TUnpackFault::BaseTooLarge, kBaseTooLarge);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

// Collects decoded bytes so the file is written in whole buffers, and checksums them on
// their way out (the strong hash only when one is asked for).
class TDecompressWork::TOutputBuffer {
 public:
  TOutputBuffer(TFileStream& file, bool strong_hash)
      : file_(file),
        data_(kBufferSize),
        hasher_(strong_hash ? std::make_unique<TStrongHasher>() : nullptr) {}
  // Going on after the bytes a head start wrote, with its checksums over them.
  TOutputBuffer(TFileStream& file, TUnpackHeadStart& head_start)
      : crc_(head_start.Crc),
        file_(file),
        data_(kBufferSize),
        hasher_(std::move(head_start.Hasher)) {}

  uint8_t* Free() { return data_.data() + used_; }
  size_t Room() const { return data_.size() - used_; }
  void Commit(size_t count) {
    used_ += count;
    if (used_ == data_.size()) Flush();
  }
  void Flush() {
    const size_t count = used_;
    used_ = 0;
    file_.Write(data_.data(), count);
    crc_ = Crc32Update(crc_, data_.data(), static_cast<int64_t>(count));
    if (hasher_) hasher_->Update(data_.data(), count);
  }
  uint32_t Checksum() const { return Crc32Final(crc_); }
  std::optional<TFileHash> StrongHash() {
    return hasher_ ? std::optional(hasher_->Finish()) : std::nullopt;
  }

 private:
  uint32_t crc_ = kCrc32Start;
  TFileStream& file_;
  std::vector<uint8_t> data_;
  size_t used_ = 0;
  std::unique_ptr<TStrongHasher> hasher_;
};

TDecompressWork::TDecompressWork(TContainedPath archive_path, TContainedPath output_path,
                                 TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher),
      ArchivePath(archive_path.Full()),
      OutputPath(output_path.Full()),
      archive_(std::move(archive_path)),
      output_(std::move(output_path)) {}

void TDecompressWork::DoWork() {
  try {
    Unpack();
  } catch (const std::exception& error) {
    Fault = FaultOf(error, FileFailure);
    throw;
  }
}

std::unique_ptr<TFileStream> TDecompressWork::OpenOutput() {
  if (HeadStart) {
    auto output = std::make_unique<TFileStream>(output_, TFileMode::ReadWriteExclusive);
    if (!Base && HeadStart->Decoder && ExpectedHash.has_value() == (HeadStart->Hasher != nullptr) &&
        output->Size() == HeadStart->Written) {
      output->Seek(HeadStart->Written);
      return output;
    }
    HeadStart.reset();
    output->SetSize(0);
    output->Seek(0);
    return output;
  }
  // Created before the archive is looked at: a bad archive still leaves an output file,
  // which the caller cleans up the same way in every failure.
  return std::make_unique<TFileStream>(output_, TFileMode::CreateExclusive);
}

void TDecompressWork::Unpack() {
  TFileStream archive(archive_, TFileMode::ReadDenyWrite);
  const std::unique_ptr<TFileStream> opened = OpenOutput();
  TFileStream& output = *opened;
  std::optional<TOutputBuffer> continued;
  if (HeadStart) continued.emplace(output, *HeadStart);
  TOutputBuffer fresh(output, ExpectedHash.has_value() && !HeadStart);
  TOutputBuffer& out = continued ? *continued : fresh;
  int64_t written = 0;
  try {
    written = !Base                      ? UnpackLzma(archive, out)
              : Form == TDeltaForm::Diff ? ApplyDiffDelta(archive, out)
                                         : ApplyDelta(archive, out);
  } catch (...) {
    // What was decoded before the fault still goes out; the original failure wins over
    // one of writing it.
    try {
      out.Flush();
    } catch (...) {
    }
    throw;
  }
  out.Flush();
  if ((ExpectedSize >= 0 && written != ExpectedSize) ||
      (ExpectedChecksum && out.Checksum() != *ExpectedChecksum) ||
      (ExpectedHash && out.StrongHash() != ExpectedHash))
    throw TUnpackError(TUnpackFault::NotListed, kNotListed);
  if (FlushToDisk) {
    FileSystemStep();
    try {
      output.Flush();
    } catch (const std::exception&) {
    }
  }
  DecoderProgress(TDecoderProgressKind::Position, progress_total_);
}

int64_t TDecompressWork::UnpackLzma(TFileStream& archive, TOutputBuffer& out) {
  const TLzmaHeader header = HeadStart ? HeadStart->Header : ReadHeader(archive, ExpectedSize == 0);
  const bool size_given = header.SizeGiven();
  UnpackedSize = size_given ? static_cast<int64_t>(header.UnpackedSize) : -1;
  if (size_given && ExpectedSize >= 0 && UnpackedSize != ExpectedSize)
    throw TUnpackError(TUnpackFault::NotListed, kNotListed);
  // The most the output may hold: the header's size, else the list's (else no bound).
  const int64_t most = size_given ? UnpackedSize : ExpectedSize >= 0 ? ExpectedSize : INT64_MAX;

  // A head start's decoder goes on where it stopped, at its place in the archive.
  const std::unique_ptr<TLzmaDecoder> own =
      HeadStart ? std::move(HeadStart->Decoder) : std::make_unique<TLzmaDecoder>(header, most);
  TLzmaDecoder& decoder = *own;
  int64_t written = HeadStart ? HeadStart->Written : 0;
  if (HeadStart) archive.Seek(kHeaderSize + decoder.Consumed());

  // With a known size, progress counts unpacked bytes. Without one, the archive's own
  // bytes are the only measure of how far the work is, so they stand in for it.
  DecoderProgress(TDecoderProgressKind::Maximum, size_given ? UnpackedSize : archive.Size());
  TProgressSteps steps(progress_total_);

  std::vector<uint8_t> input(kBufferSize);
  std::span<const uint8_t> pending;
  bool input_ended = false;
  for (;;) {
    const int64_t measure = size_given ? written : kHeaderSize + decoder.Consumed();
    if (steps.Due(measure)) DecoderProgress(TDecoderProgressKind::Position, measure);

    if (pending.empty() && !input_ended) {
      const size_t got = archive.Read(input.data(), input.size());
      pending = std::span<const uint8_t>(input.data(), got);
      input_ended = got < input.size();
    }

    size_t room = out.Room();
    if (!size_given && most - written < static_cast<int64_t>(room)) {
      // One byte more than may come: producing it shows the stream goes on too far.
      room = static_cast<size_t>(most - written) + 1;
    }
    if (size_given) {
      // The decoder never gets room for a byte past the header's size.
      room = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(room), UnpackedSize - written));
      room = steps.RoomUntilNext(written, room);
    }
    const TCodecStep step =
        decoder.Decode(pending, std::span<uint8_t>(out.Free(), room), input_ended);
    pending = pending.subspan(step.Consumed);
    written += static_cast<int64_t>(step.Produced);
    if (written > most) throw TUnpackError(TUnpackFault::NotListed, kNotListed);
    out.Commit(step.Produced);

    if (decoder.Done()) {
      // The decoder already holds the stream to the header's size; this only keeps a
      // short output from ever passing for a complete one.
      if (size_given && written != UnpackedSize)
        throw TUnpackError(TUnpackFault::Damaged, kBadData);
      // Nothing may follow the stream: bytes there would still pass the archive's
      // checksum while meaning nothing.
      if (kHeaderSize + decoder.Consumed() != archive.Size())
        throw TUnpackError(TUnpackFault::Damaged, kBadData);
      return written;
    }
  }
}

int64_t TDecompressWork::ApplyDelta(TFileStream& delta, TOutputBuffer& out) {
  const std::vector<uint8_t> base = ReadBase(*Base, DeltaMaxBytes);
  const bool size_known = ExpectedSize >= 0;
  // The decoder refuses a frame that says more before it allocates anything for it.
  TDeltaDecoder decoder(base, size_known ? ExpectedSize : DeltaMaxBytes);

  // As for an archive: the listed size when there is one, else the delta's own bytes.
  DecoderProgress(TDecoderProgressKind::Maximum, size_known ? ExpectedSize : delta.Size());
  TProgressSteps steps(progress_total_);

  std::vector<uint8_t> input(kBufferSize);
  std::span<const uint8_t> pending;
  bool input_ended = false;
  int64_t consumed = 0;
  int64_t written = 0;
  try {
    while (!decoder.Done()) {
      const int64_t measure = size_known ? written : consumed;
      if (steps.Due(measure)) DecoderProgress(TDecoderProgressKind::Position, measure);

      if (pending.empty() && !input_ended) {
        const size_t got = delta.Read(input.data(), input.size());
        pending = std::span<const uint8_t>(input.data(), got);
        input_ended = got < input.size();
      }
      const size_t room = size_known ? steps.RoomUntilNext(written, out.Room()) : out.Room();
      const TDeltaStep step =
          decoder.Decode(pending, std::span<uint8_t>(out.Free(), room), input_ended);
      pending = pending.subspan(step.Consumed);
      consumed += static_cast<int64_t>(step.Consumed);
      written += static_cast<int64_t>(step.Produced);
      out.Commit(step.Produced);
      UnpackedSize = decoder.ContentSize();
      if (size_known && UnpackedSize >= 0 && UnpackedSize != ExpectedSize)
        throw TUnpackError(TUnpackFault::NotListed, kNotListed);
    }
  } catch (const TDeltaError& error) {
    // A frame that says more than the list is a delta for another file.
    const bool not_listed = size_known && error.Fault() == TDeltaFault::TooLarge;
    throw not_listed ? TUnpackError(TUnpackFault::NotListed, kNotListed)
                     : TUnpackError(TUnpackFault::Damaged, kBadData);
  }
  // The frame may end just where a read did: what follows it is still in the file.
  if (consumed != delta.Size()) throw TUnpackError(TUnpackFault::Damaged, kBadData);
  return written;
}

int64_t TDecompressWork::ApplyDiffDelta(TFileStream& delta, TOutputBuffer& out) {
  TFileStream base(*Base, TFileMode::ReadDenyWrite);
  const bool size_known = ExpectedSize >= 0;
  int64_t written = 0;
  try {
    // The decoder refuses a delta that says more before it reads a byte of the base.
    TDiffDeltaDecoder decoder(delta, base, size_known ? ExpectedSize : INT64_MAX);
    UnpackedSize = decoder.ContentSize();
    if (size_known && UnpackedSize != ExpectedSize)
      throw TUnpackError(TUnpackFault::NotListed, kNotListed);
    DecoderProgress(TDecoderProgressKind::Maximum, UnpackedSize);
    TProgressSteps steps(progress_total_);
    while (!decoder.Done()) {
      if (steps.Due(written)) DecoderProgress(TDecoderProgressKind::Position, written);
      const size_t room = steps.RoomUntilNext(written, out.Room());
      const size_t given = decoder.Decode(std::span<uint8_t>(out.Free(), room));
      written += static_cast<int64_t>(given);
      out.Commit(given);
    }
  } catch (const TDeltaError& error) {
    const bool not_listed = size_known && error.Fault() == TDeltaFault::TooLarge;
    throw not_listed ? TUnpackError(TUnpackFault::NotListed, kNotListed)
                     : TUnpackError(TUnpackFault::Damaged, kBadData);
  }
  return written;
}

void TDecompressWork::DecoderProgress(TDecoderProgressKind kind, int64_t value) {
  if (kind == TDecoderProgressKind::Maximum) {
    progress_total_ = value;
    Progress(ArchivePath, 0, value);
  } else {
    Progress(ArchivePath, value, progress_total_);
  }
}

}  // namespace quor
