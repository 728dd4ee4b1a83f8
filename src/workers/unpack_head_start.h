#pragma once
// Unpacking a ".lzma" archive while it downloads, so that a large file is in its scratch
// name moments after its last byte rather than the whole unpacking later. The download
// hands over each piece as it reaches the partial file (TDownloadWork::OnArrived); a thread
// of this object's own decodes them into the scratch file. The download never waits for
// it: a piece that finds the queue full ends the feeding (the rest is read from the
// archive once it is whole), and a piece that does not follow the one before (an answer
// that started again) spoils it.
//
// Nothing of it is trusted on its own: once the archive has arrived and passed its checks,
// the unpacking worker takes over what was done (TDecompressWork::HeadStart), goes on from
// there reading the archive file, and checks the whole output as it does any other.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "codec/crc32.h"
#include "codec/lzma_decoder.h"
#include "codec/lzma_header.h"
#include "shell/contained_path.h"
#include "trust/strong_hash.h"

namespace quor {

class TFileStream;

// What decoding got done while the archive downloaded.
struct TUnpackHeadStart {
  TLzmaHeader Header;
  // Past the header: Decoder->Consumed() bytes of the archive's data were taken.
  std::unique_ptr<TLzmaDecoder> Decoder;
  int64_t Written = 0;         // output bytes in the scratch file, all of them written out
  uint32_t Crc = kCrc32Start;  // the CRC-32 register over them
  std::unique_ptr<TStrongHasher> Hasher;  // over them; none unless one was asked for
};

class TStreamedUnpack {
 public:
  // The most bytes of the archive held for the decoder at once.
  static constexpr size_t kMaxQueued = size_t{8} << 20;

  // The scratch file `output`, below a trusted folder, is created afresh now (whatever was
  // under the name goes). `listed_size`: the unpacked size the list gives (the decoder is
  // held to it); `strong_hash`: the output's strong hash will be checked. Throws the file
  // error when the scratch file cannot be made.
  TStreamedUnpack(TContainedPath output, int64_t listed_size, bool strong_hash);
  // Stops the thread; the scratch file goes unless Take gave it away.
  ~TStreamedUnpack();
  TStreamedUnpack(const TStreamedUnpack&) = delete;
  TStreamedUnpack& operator=(const TStreamedUnpack&) = delete;

  // Any thread, never waits: the piece of the archive that starts at `offset`.
  void Feed(int64_t offset, std::span<const uint8_t> bytes);
  // Main thread, once the download has ended: stops the decoding where it is and gives
  // what was done, the scratch file closed; none when nothing of it can be used (damaged
  // data, a file that could not be written, a piece that came again, nothing decoded),
  // and then the scratch file is gone.
  std::unique_ptr<TUnpackHeadStart> Take();

  const TContainedPath& Output() const { return output_path_; }
  // Whether nothing of it can be used any more; any thread.
  bool Spoilt() const;

 private:
  void Decode(std::stop_token stop);
  // Decodes one piece, writing whole buffers; false once stopped.
  bool DecodePiece(std::span<const uint8_t> piece, const std::stop_token& stop);
  void WriteOut();
  void Drop();

  const TContainedPath output_path_;
  const int64_t listed_size_;
  std::unique_ptr<TFileStream> output_;
  TUnpackHeadStart done_;
  std::vector<uint8_t> header_bytes_;
  std::vector<uint8_t> buffer_;  // decoded bytes not yet written
  size_t buffered_ = 0;
  int64_t most_ = 0;  // the most the output may hold

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::vector<uint8_t>> queue_;
  size_t queued_ = 0;
  int64_t fed_ = 0;      // the archive's bytes handed over so far
  bool feeding_ = true;  // pieces are still taken
  bool spoilt_ = false;  // nothing of it can be used
  bool taken_ = false;
  // Last: stopped and joined before the members it uses go.
  std::jthread thread_;
};

}  // namespace quor
