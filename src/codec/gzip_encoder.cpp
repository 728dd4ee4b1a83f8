/*
 * Compresses a whole buffer in one call by looping over zlib's deflate, which takes input and
 * output in pieces no larger than a uInt can count.
 */
#include "codec/gzip_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quor {

std::string GzipCompress(std::string_view bytes) {
  z_stream stream{};
  // 16 + window bits: the gzip wrapper; memory level 9, the most zlib takes.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("Cannot start gzip compression");
  // Declared only once deflateInit2 has succeeded, so every later return or throw frees zlib's
  // state.
  struct TEnd {
    z_stream& stream;
    ~TEnd() { deflateEnd(&stream); }
  } end{stream};
  // The system byte says "unknown" on every platform, so both packers write the same file.
  gz_header header{};
  header.os = 255;
  // zlib keeps this pointer and reads it during deflate, so header must outlive the loop.
  if (deflateSetHeader(&stream, &header) != Z_OK)
    throw std::runtime_error("Cannot start gzip compression");
  std::string out;
  out.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  size_t left = bytes.size();
  size_t written = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    // Deflate needs room to progress; next_out is recomputed below because resizing may move the
    // buffer.
    if (written == out.size()) out.resize(out.size() * 2);
    const size_t take = std::min<size_t>(left, std::numeric_limits<uInt>::max());
    stream.avail_in = static_cast<uInt>(take);
    const size_t room = std::min<size_t>(out.size() - written, std::numeric_limits<uInt>::max());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    stream.avail_out = static_cast<uInt>(room);
    // With 5 GiB left and a 32-bit uInt, take is 4294967295, so Z_NO_FLUSH; once the rest fits,
    // Z_FINISH repeats until the trailer is out.
    result = deflate(&stream, take == left ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip compression failed");
    left -= take - stream.avail_in;
    written += room - stream.avail_out;
  }
  out.resize(written);
  return out;
}

}  // namespace quor
