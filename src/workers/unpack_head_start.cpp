#include "workers/unpack_head_start.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "shell/file_stream.h"

namespace quor {
namespace {

constexpr size_t kBufferSize = 65536;

}  // namespace

TStreamedUnpack::TStreamedUnpack(TContainedPath output, int64_t listed_size, bool strong_hash)
    : output_path_(std::move(output)), listed_size_(listed_size), buffer_(kBufferSize) {
  RemoveFile(output_path_);
  output_ = std::make_unique<TFileStream>(output_path_, TFileMode::CreateExclusive);
  if (strong_hash) done_.Hasher = std::make_unique<TStrongHasher>();
  thread_ = std::jthread([this](std::stop_token stop) { Decode(stop); });
}

TStreamedUnpack::~TStreamedUnpack() {
  if (taken_) return;
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  Drop();
}

void TStreamedUnpack::Drop() {
  output_.reset();
  RemoveFile(output_path_);
}

bool TStreamedUnpack::Spoilt() const {
  const std::lock_guard lock(mutex_);
  return spoilt_;
}

void TStreamedUnpack::Feed(int64_t offset, std::span<const uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  if (!feeding_ || bytes.empty()) return;
  if (offset != fed_) {
    // The answer started again, or a piece was missed: what was decoded may not be what
    // the partial file now holds.
    feeding_ = false;
    spoilt_ = true;
    return;
  }
  if (queued_ + bytes.size() > kMaxQueued) {
    // The decoder is behind the network: the rest is read from the archive later.
    feeding_ = false;
    return;
  }
  try {
    queue_.emplace_back(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    feeding_ = false;
    return;
  }
  queued_ += bytes.size();
  fed_ += static_cast<int64_t>(bytes.size());
  wake_.notify_one();
}

void TStreamedUnpack::Decode(std::stop_token stop) {
  try {
    for (;;) {
      std::vector<uint8_t> piece;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= piece.size();
      }
      if (!DecodePiece(piece, stop)) return;
    }
  } catch (const std::exception&) {
    // Damaged data, a header that is not the list's, a full disk, no memory: the
    // unpacking worker starts from the beginning, and finds the same if it is the data.
    const std::lock_guard lock(mutex_);
    spoilt_ = true;
    feeding_ = false;
    queue_.clear();
    queued_ = 0;
  }
}

bool TStreamedUnpack::DecodePiece(std::span<const uint8_t> piece, const std::stop_token& stop) {
  std::span<const uint8_t> rest = piece;
  if (!done_.Decoder) {
    const size_t take = std::min(kLzmaHeaderSize - header_bytes_.size(), rest.size());
    header_bytes_.insert(header_bytes_.end(), rest.data(), rest.data() + take);
    rest = rest.subspan(take);
    if (header_bytes_.size() < kLzmaHeaderSize) return true;
    done_.Header =
        ParseLzmaHeader({reinterpret_cast<const char*>(header_bytes_.data()), header_bytes_.size()},
                        listed_size_ == 0);
    const bool size_given = done_.Header.SizeGiven();
    if (size_given && listed_size_ >= 0 &&
        done_.Header.UnpackedSize != static_cast<uint64_t>(listed_size_))
      throw std::runtime_error("The archive is not of the listed size");
    most_ = size_given          ? static_cast<int64_t>(done_.Header.UnpackedSize)
            : listed_size_ >= 0 ? listed_size_
                                : INT64_MAX;
    done_.Decoder = std::make_unique<TLzmaDecoder>(done_.Header, most_);
  }
  const bool size_given = done_.Header.SizeGiven();
  while (!rest.empty() && !done_.Decoder->Done()) {
    if (stop.stop_requested()) return false;
    const int64_t produced = done_.Written + static_cast<int64_t>(buffered_);
    size_t room = buffer_.size() - buffered_;
    // As the unpacking worker: never room past the header's size, and without one a
    // byte more than may come, which shows a stream that goes on too far.
    const int64_t left = most_ - produced + (size_given ? 0 : 1);
    if (left < static_cast<int64_t>(room)) room = static_cast<size_t>(std::max<int64_t>(left, 0));
    const TCodecStep step = done_.Decoder->Decode(
        rest, std::span<uint8_t>(buffer_.data() + buffered_, room), /*input_ends=*/false);
    rest = rest.subspan(step.Consumed);
    buffered_ += step.Produced;
    if (done_.Written + static_cast<int64_t>(buffered_) > most_)
      throw std::runtime_error("The archive unpacks to more than listed");
    if (buffered_ == buffer_.size()) WriteOut();
    // Nothing more to be had from this piece now (room ran out at the size): the worker
    // sees to the rest.
    if (step.Consumed == 0 && step.Produced == 0) break;
  }
  return true;
}

void TStreamedUnpack::WriteOut() {
  if (buffered_ == 0) return;
  output_->Write(buffer_.data(), buffered_);
  done_.Crc = Crc32Update(done_.Crc, buffer_.data(), static_cast<int64_t>(buffered_));
  if (done_.Hasher) done_.Hasher->Update(buffer_.data(), buffered_);
  done_.Written += static_cast<int64_t>(buffered_);
  buffered_ = 0;
}

std::unique_ptr<TUnpackHeadStart> TStreamedUnpack::Take() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  taken_ = true;
  bool usable = !spoilt_ && done_.Decoder != nullptr;
  if (usable) {
    try {
      WriteOut();
    } catch (const std::exception&) {
      usable = false;
    }
  }
  if (!usable) {
    Drop();
    return nullptr;
  }
  output_.reset();  // closed, so that the scratch file can be renamed
  return std::make_unique<TUnpackHeadStart>(std::move(done_));
}

}  // namespace quor
