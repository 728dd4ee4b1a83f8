#include "workers/decompress_thread.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "shell/file_stream.h"
#include "workers/crc32.h"
#include "workers/lzma_header.h"

namespace quor {
namespace {

constexpr const char* kBadProperties = "Incorrect stream properties.";
constexpr const char* kBadData = "Error in data stream.";
constexpr const char* kNotListed = "Unpacked file differs from the list.";

constexpr int64_t kHeaderSize = static_cast<int64_t>(kLzmaHeaderSize);
constexpr int64_t kProgressSteps = 50;

// The header from the archive's first bytes; the file is left just past it.
// `empty_listed`: the list says the file is empty, so a header size of 0 is its size.
TLzmaHeader ReadHeader(TFileStream& archive, bool empty_listed) {
  char bytes[kLzmaHeaderSize];
  const size_t got = archive.Read(bytes, sizeof bytes);
  return ParseLzmaHeader(std::string_view(bytes, got), empty_listed);
}

class TLzmaDecoder {
 public:
  TLzmaDecoder() = default;
  ~TLzmaDecoder() { lzma_end(&stream_); }
  TLzmaDecoder(const TLzmaDecoder&) = delete;
  TLzmaDecoder& operator=(const TLzmaDecoder&) = delete;

  // The extended LZMA1 filter takes the header's size: the stream must end exactly
  // there, either where the range coder finishes or with an end marker right after the
  // last byte. That is what the .lzma container allows (encoders write the marker with or
  // without a known size), and it catches a stream that disagrees with its header: an end
  // marker too early, or data going on past the size. Without a size the marker is
  // required.
  // `most` is the most the output may hold: a larger window would only be memory.
  void Start(const TLzmaHeader& header, int64_t most) {
    lzma_options_lzma options{};
    options.lc = header.Lc;
    options.lp = header.Lp;
    options.pb = header.Pb;
    options.dict_size = header.DictSize;
    // Matches never reach back past the start of the output, so with a known size a
    // larger window is only memory: a small file in a 64 MiB-dictionary archive should
    // not cost 64 MiB.
    if (most < static_cast<int64_t>(options.dict_size))
      options.dict_size = static_cast<uint32_t>(std::max<int64_t>(most, 1));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = static_cast<uint32_t>(header.UnpackedSize);
    options.ext_size_high = static_cast<uint32_t>(header.UnpackedSize >> 32);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret result = lzma_raw_decoder(&stream_, filters);
    if (result == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (result != LZMA_OK) throw std::runtime_error(kBadProperties);
  }

  lzma_stream& Stream() { return stream_; }

 private:
  lzma_stream stream_{};  // all zero is LZMA_STREAM_INIT
};

// Collects decoded bytes so the file is written in whole buffers, and checksums them on
// their way out (the strong hash only when one is asked for).
class TOutputBuffer {
 public:
  TOutputBuffer(TFileStream& file, bool strong_hash)
      : file_(file),
        data_(TDecompressWork::kBufferSize),
        hasher_(strong_hash ? std::make_unique<TStrongHasher>() : nullptr) {}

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

}  // namespace

TDecompressWork::TDecompressWork(TContainedPath archive_path, TContainedPath output_path,
                                 TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher),
      ArchivePath(archive_path.Full()),
      OutputPath(output_path.Full()),
      archive_(std::move(archive_path)),
      output_(std::move(output_path)) {}

void TDecompressWork::DoWork() {
  TFileStream archive(archive_, TFileMode::ReadDenyWrite);
  // Created before the header is looked at: a bad archive still leaves an output file,
  // which the caller cleans up the same way in every failure.
  TFileStream output(output_, TFileMode::CreateExclusive);
  const TLzmaHeader header = ReadHeader(archive, ExpectedSize == 0);
  const bool size_given = header.SizeGiven();
  UnpackedSize = size_given ? static_cast<int64_t>(header.UnpackedSize) : -1;
  if (size_given && ExpectedSize >= 0 && UnpackedSize != ExpectedSize)
    throw std::runtime_error(kNotListed);
  // The most the output may hold: the header's size, else the list's (else no bound).
  const int64_t most = size_given ? UnpackedSize : ExpectedSize >= 0 ? ExpectedSize : INT64_MAX;

  TLzmaDecoder decoder;
  decoder.Start(header, most);
  lzma_stream& stream = decoder.Stream();

  // With a known size, progress counts unpacked bytes. Without one, the archive's own
  // bytes are the only measure of how far the work is, so they stand in for it.
  DecoderProgress(TDecoderProgressKind::Maximum, size_given ? UnpackedSize : archive.Size());
  const int64_t step = progress_total_ / kProgressSteps;
  int64_t threshold = step;

  std::vector<uint8_t> input(kBufferSize);
  TOutputBuffer out(output, ExpectedHash.has_value());
  bool input_ended = false;
  int64_t written = 0;
  try {
    for (;;) {
      const int64_t measure =
          size_given ? written : kHeaderSize + static_cast<int64_t>(stream.total_in);
      if (measure >= threshold) {
        DecoderProgress(TDecoderProgressKind::Position, measure);
        threshold += step;
      }

      if (stream.avail_in == 0 && !input_ended) {
        stream.next_in = input.data();
        stream.avail_in = archive.Read(input.data(), input.size());
        input_ended = stream.avail_in < input.size();
      }

      size_t room = out.Room();
      if (!size_given && most - written < static_cast<int64_t>(room)) {
        // One byte more than may come: producing it shows the stream goes on too far.
        room = static_cast<size_t>(most - written) + 1;
      }
      if (size_given) {
        // The decoder never gets room for a byte past the header's size. Stopping each
        // step at the next threshold makes the positions land on it exactly.
        room = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(room), UnpackedSize - written));
        if (step > 0 && threshold > written)
          room = static_cast<size_t>(
              std::min<int64_t>(static_cast<int64_t>(room), threshold - written));
      }
      stream.next_out = out.Free();
      stream.avail_out = room;
      const lzma_ret result = lzma_code(&stream, input_ended ? LZMA_FINISH : LZMA_RUN);
      const size_t produced = room - stream.avail_out;
      written += static_cast<int64_t>(produced);
      if (written > most) throw std::runtime_error(kNotListed);
      out.Commit(produced);

      if (result == LZMA_STREAM_END) {
        // The filter already holds the stream to the header's size; this only keeps a
        // short output from ever passing for a complete one.
        if (size_given && written != UnpackedSize) throw std::runtime_error(kBadData);
        // Nothing may follow the stream: bytes there would still pass the archive's
        // checksum while meaning nothing.
        if (kHeaderSize + static_cast<int64_t>(stream.total_in) != archive.Size())
          throw std::runtime_error(kBadData);
        break;
      }
      if (result == LZMA_MEM_ERROR) throw std::bad_alloc();
      // Anything else is a stream that is damaged or cut short (LZMA_BUF_ERROR: the
      // archive ended and the decoder cannot go on).
      if (result != LZMA_OK) throw std::runtime_error(kBadData);
    }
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
    throw std::runtime_error(kNotListed);
  DecoderProgress(TDecoderProgressKind::Position, size_given ? written : progress_total_);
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
