#include "codec/lzma_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "codec/lzma_header.h"
#include "codec/lzma_stream.h"

namespace quor {
namespace {

// The most of the file read, or of the archive held, at a time.
constexpr size_t kBuffer = size_t{1} << 20;

// The smallest dictionary size of the form 2^n or 2^n + 2^(n-1) (the sizes every decoder
// handles best) that holds `size` bytes, and at least the format's minimum.
uint32_t DictionaryFor(int64_t size) {
  uint32_t dictionary = LZMA_DICT_SIZE_MIN;
  while (dictionary < size && dictionary < (uint32_t{1} << 30)) {
    const uint32_t between = dictionary + dictionary / 2;
    dictionary = between >= size ? between : dictionary * 2;
  }
  return dictionary;
}

}  // namespace

struct TLzmaArchiveEncoder::TState {
  // Re-initialised for every archive: liblzma then reuses what it allocated for the last
  // one where the sizes match (the same dictionary) and only clears its hash table.
  TLzmaStream Coder;
  std::vector<uint8_t> In;   // grows to the largest read so far, at most kBuffer
  std::vector<uint8_t> Out;  // kBuffer once the first archive is begun
};

TLzmaArchiveEncoder::TLzmaArchiveEncoder() : state_(std::make_unique<TState>()) {}

TLzmaArchiveEncoder::~TLzmaArchiveEncoder() = default;

void TLzmaArchiveEncoder::Encode(TStream& input, int64_t size, TStream& output, uint32_t preset) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, preset)) throw std::runtime_error("Unsupported LZMA preset");
  options.ext_flags = 0;  // no end marker: the header carries the size
  // A dictionary larger than the file finds no more matches, but the encoder clears match
  // tables sized by it for every file and the decoder reserves it: most game files are far
  // smaller than a preset's dictionary.
  options.dict_size = std::min(options.dict_size, DictionaryFor(size));

  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream* stream = &state_->Coder.Stream;
  const lzma_ret started = lzma_raw_encoder(stream, filters);
  if (started == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (started != LZMA_OK) throw std::runtime_error("Cannot start the LZMA encoder");

  std::vector<uint8_t>& in = state_->In;
  std::vector<uint8_t>& out = state_->Out;
  const auto first_read = static_cast<size_t>(std::min<int64_t>(size, kBuffer));
  if (in.size() < first_read) in.resize(first_read);
  if (out.size() < kBuffer) out.resize(kBuffer);

  // The header goes out with the first data, so a small archive is one write.
  uint8_t* header = out.data();
  header[0] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(options.dict_size >> (8 * i));
  for (int i = 0; i < 8; ++i)
    header[5 + i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));

  int64_t remaining = size;
  lzma_action action = LZMA_RUN;
  stream->next_in = nullptr;  // an archive that failed may have left input behind
  stream->avail_in = 0;
  stream->next_out = out.data() + kLzmaHeaderSize;
  stream->avail_out = out.size() - kLzmaHeaderSize;
  for (;;) {
    if (stream->avail_in == 0 && action == LZMA_RUN) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kBuffer));
      input.ReadExact(in.data(), want);
      remaining -= static_cast<int64_t>(want);
      stream->next_in = in.data();
      stream->avail_in = want;
      if (remaining == 0) action = LZMA_FINISH;
    }
    const lzma_ret ret = lzma_code(stream, action);
    if (stream->avail_out == 0 || ret == LZMA_STREAM_END) {
      output.Write(out.data(), out.size() - stream->avail_out);
      stream->next_out = out.data();
      stream->avail_out = out.size();
    }
    if (ret == LZMA_STREAM_END) return;
    if (ret != LZMA_OK) throw std::runtime_error("LZMA encoder error " + std::to_string(ret));
  }
}

void EncodeLzmaArchive(TStream& input, int64_t size, TStream& output, uint32_t preset) {
  TLzmaArchiveEncoder().Encode(input, size, output, preset);
}

std::string EncodeLzmaArchive(std::string_view bytes, uint32_t preset) {
  TMemoryStream input(bytes);
  TMemoryStream output;
  EncodeLzmaArchive(input, static_cast<int64_t>(bytes.size()), output, preset);
  return std::string(output.View());
}

}  // namespace quor
