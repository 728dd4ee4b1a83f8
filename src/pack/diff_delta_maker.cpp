#include "pack/diff_delta_maker.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "codec/diff_delta.h"

namespace quor {
namespace {

// Longer stretches than this are not told apart by the search: it keeps each step of
// the search short over long equal stretches.
constexpr size_t kSearchCompareMost = size_t{1} << 16;
// Nor is a stretch found measured past this: over data that repeats (long runs of zeros)
// every search would otherwise measure the rest of the file. A longer one is simply
// taken again from where this one ends.
constexpr size_t kMeasureMost = size_t{1} << 18;
// The end of a piece that must match the older version for the next piece to follow the
// file's layout on.
constexpr size_t kLayoutCheck = 4096;
// Bytes of differences worked out at a time.
constexpr size_t kChunk = size_t{1} << 16;
// A stretch found is taken over following the last one on when it is this much longer
// than what following on matches (as bsdiff takes it).
constexpr int64_t kBetterBy = 8;

// The suffixes of a window of the older version, sorted.
class TSuffixIndex {
 public:
  explicit TSuffixIndex(std::span<const uint8_t> text) : text_(text), order_(text.size()) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<saidx_t>::max()))
      throw std::runtime_error("a window of the older version is too large to sort");
    if (!text.empty() &&
        divsufsort(text.data(), order_.data(), static_cast<saidx_t>(text.size())) != 0)
      throw std::runtime_error("sorting the older version failed");
  }

  // The longest stretch of the text that `wanted` starts with: its length, and its place
  // in `position`.
  int64_t Longest(std::span<const uint8_t> wanted, int64_t& position) const {
    size_t low = 0;
    size_t high = order_.size() - 1;
    while (high - low >= 2) {
      const size_t middle = low + (high - low) / 2;
      const size_t at = static_cast<size_t>(order_[middle]);
      const size_t common = std::min({text_.size() - at, wanted.size(), kSearchCompareMost});
      const int order = std::memcmp(text_.data() + at, wanted.data(), common);
      // A suffix that is a prefix of what is wanted sorts before it.
      if (order < 0 || (order == 0 && common == text_.size() - at && common < wanted.size()))
        low = middle;
      else
        high = middle;
    }
    const int64_t at_low = order_[low];
    const int64_t at_high = order_[high];
    const int64_t low_length = Common(at_low, wanted);
    const int64_t high_length = Common(at_high, wanted);
    position = low_length > high_length ? at_low : at_high;
    return std::max(low_length, high_length);
  }

  int64_t Size() const { return static_cast<int64_t>(text_.size()); }

 private:
  int64_t Common(int64_t at, std::span<const uint8_t> wanted) const {
    const size_t most =
        std::min({text_.size() - static_cast<size_t>(at), wanted.size(), kMeasureMost});
    const uint8_t* const a = text_.data() + at;
    size_t i = 0;
    while (i < most && a[i] == wanted[i]) ++i;
    return static_cast<int64_t>(i);
  }

  std::span<const uint8_t> text_;
  std::vector<saidx_t> order_;
};

// Turns the runs found into the delta's runs and bytes. A stretch of at least kSameAtLeast
// difference bytes that are all zero becomes a run's "same" part instead: a record, not a
// byte each (over a large file mostly unchanged, that is most of it).
class TRunSink {
 public:
  static constexpr int64_t kSameAtLeast = 4096;

  TRunSink(TDiffDeltaWriter& writer, int64_t give_up_above)
      : writer_(writer), give_up_above_(give_up_above) {
    buffer_.reserve(kChunk);
  }

  // `newer` against `older` (as many bytes, the base's from `start` on), then `fresh`.
  void Run(int64_t start, std::span<const uint8_t> newer, std::span<const uint8_t> older,
           std::span<const uint8_t> fresh) {
    if (newer.empty() && fresh.empty()) return;
    move_ += start - base_position_;
    base_position_ = start + static_cast<int64_t>(newer.size());
    for (size_t i = 0; i < newer.size(); ++i) {
      const uint8_t difference = static_cast<uint8_t>(newer[i] - older[i]);
      if (difference == 0) {
        ++zeros_;
        continue;
      }
      SettleZeros();
      Put(difference);
      ++add_;
    }
    SettleZeros(true);
    Emit(static_cast<uint64_t>(fresh.size()));
    if (!fresh.empty()) writer_.Fresh(fresh);
    Check();
  }

  // A stretch of the newer version equal to the base's from `start` on.
  void Same(int64_t start, int64_t count) {
    if (count == 0) return;
    move_ += start - base_position_;
    base_position_ = start + count;
    same_ = static_cast<uint64_t>(count);
    Emit(0);
    Check();
  }

  bool GaveUp() const { return gave_up_; }
  void Close() { FlushBuffer(); }

 private:
  // The zeros held since the last difference byte: a "same" stretch of their own when
  // there are enough of them (or `at_end`, when they close the run), else difference bytes.
  void SettleZeros(bool at_end = false) {
    if (zeros_ == 0) return;
    if (zeros_ >= kSameAtLeast) {
      if (add_ > 0 || same_ > 0) Emit(0);
      same_ = zeros_;
    } else if (at_end && add_ == 0) {
      same_ += zeros_;
    } else {
      for (uint64_t i = 0; i < zeros_; ++i) Put(0);
      add_ += zeros_;
    }
    zeros_ = 0;
  }

  void Emit(uint64_t copy) {
    if (same_ == 0 && add_ == 0 && copy == 0) return;
    writer_.Run(move_, same_, add_, copy);
    move_ = 0;
    same_ = 0;
    add_ = 0;
  }

  void Put(uint8_t byte) {
    buffer_.push_back(byte);
    if (buffer_.size() == kChunk) FlushBuffer();
  }

  void FlushBuffer() {
    if (buffer_.empty()) return;
    writer_.Difference(buffer_);
    buffer_.clear();
  }

  void Check() {
    if (writer_.CompressedSoFar() > give_up_above_) gave_up_ = true;
  }

  TDiffDeltaWriter& writer_;
  int64_t give_up_above_;
  std::vector<uint8_t> buffer_;
  int64_t base_position_ = 0;
  // The record being gathered: its move, its same and difference counts, and the zeros
  // seen since its last difference byte.
  int64_t move_ = 0;
  uint64_t same_ = 0;
  uint64_t add_ = 0;
  uint64_t zeros_ = 0;
  bool gave_up_ = false;
};

bool Matches(std::span<const uint8_t> old, int64_t at, std::span<const uint8_t> piece,
             int64_t piece_at) {
  return at >= 0 && at < static_cast<int64_t>(old.size()) &&
         old[static_cast<size_t>(at)] == piece[static_cast<size_t>(piece_at)];
}

// Matches one piece of the newer version against a window of the older one (`old`, from
// `old_origin` in the version, sorted in `index`), starting where the last piece left
// the older version (`follow`, a window position). Returns the window position that the
// piece's end follows on to.
int64_t MatchPiece(std::span<const uint8_t> old, int64_t old_origin, const TSuffixIndex& index,
                   std::span<const uint8_t> piece, int64_t follow, TRunSink& sink) {
  const int64_t old_size = static_cast<int64_t>(old.size());
  const int64_t size = static_cast<int64_t>(piece.size());
  if (old.empty()) {
    sink.Run(old_origin, {}, {}, piece);
    return 0;
  }
  int64_t scan = 0;
  int64_t length = 0;
  int64_t position = 0;
  int64_t last_scan = 0;
  int64_t last_position = std::clamp<int64_t>(follow, 0, old_size);
  int64_t last_offset = last_position;
  while (scan < size && !sink.GaveUp()) {
    // Look for a place where a stretch of the older version beats following on from the
    // last one: longer by kBetterBy, or just as long but elsewhere.
    int64_t old_score = 0;
    int64_t scored = scan += length;
    for (; scan < size; ++scan) {
      length = index.Longest(piece.subspan(static_cast<size_t>(scan)), position);
      for (; scored < scan + length; ++scored) {
        if (Matches(old, scored + last_offset, piece, scored)) ++old_score;
      }
      // Following on from the last stretch covers this one (bsdiff asks for exactly as
      // many matches; at least as many also holds over repeating data, where going on
      // byte by byte would search again at every place), or this one is clearly better.
      if ((old_score >= length && length != 0) || length > old_score + kBetterBy) break;
      if (Matches(old, scan + last_offset, piece, scan)) --old_score;
    }
    if (old_score >= length && length != 0 && scan != size) continue;

    // How far the last stretch carries on forward: as long as at least half matches.
    int64_t forward = 0;
    {
      int64_t same = 0;
      int64_t best = 0;
      for (int64_t i = 0; last_scan + i < scan && last_position + i < old_size;) {
        if (old[static_cast<size_t>(last_position + i)] ==
            piece[static_cast<size_t>(last_scan + i)])
          ++same;
        ++i;
        if (same * 2 - i > best * 2 - forward) {
          best = same;
          forward = i;
        }
      }
    }
    // And how far the new stretch reaches back before where it was found.
    int64_t back = 0;
    if (scan < size) {
      int64_t same = 0;
      int64_t best = 0;
      for (int64_t i = 1; scan >= last_scan + i && position >= i; ++i) {
        if (old[static_cast<size_t>(position - i)] == piece[static_cast<size_t>(scan - i)]) ++same;
        if (same * 2 - i > best * 2 - back) {
          best = same;
          back = i;
        }
      }
    }
    // Where both reach over the same bytes, the split that matches the most.
    if (last_scan + forward > scan - back) {
      const int64_t overlap = (last_scan + forward) - (scan - back);
      int64_t score = 0;
      int64_t best = 0;
      int64_t split = 0;
      for (int64_t i = 0; i < overlap; ++i) {
        if (piece[static_cast<size_t>(last_scan + forward - overlap + i)] ==
            old[static_cast<size_t>(last_position + forward - overlap + i)])
          ++score;
        if (piece[static_cast<size_t>(scan - back + i)] ==
            old[static_cast<size_t>(position - back + i)])
          --score;
        if (score > best) {
          best = score;
          split = i + 1;
        }
      }
      forward += split - overlap;
      back -= split;
    }
    const auto at = [](int64_t where) { return static_cast<size_t>(where); };
    sink.Run(old_origin + last_position, piece.subspan(at(last_scan), at(forward)),
             old.subspan(at(last_position), at(forward)),
             piece.subspan(at(last_scan + forward), at((scan - back) - (last_scan + forward))));
    last_scan = scan - back;
    last_position = position - back;
    last_offset = position - scan;
  }
  // The end of the piece follows the last stretch on.
  return std::clamp<int64_t>(size + last_offset, 0, old_size);
}

// The newer version matched whole against the whole older one.
void MatchWhole(TVersionBytes& base, TVersionBytes& target, TRunSink& sink, TDiffMakeCost& cost) {
  const std::span<const uint8_t> old = base.Read(0, static_cast<size_t>(base.Size()));
  const TSuffixIndex index(old);
  const std::span<const uint8_t> piece = target.Read(0, static_cast<size_t>(target.Size()));
  cost.SortedBytes += index.Size();
  cost.PeakBytes = std::max(cost.PeakBytes, 5 * index.Size() + target.Size());
  MatchPiece(old, 0, index, piece, 0, sink);
}

// Piece by piece, each against a window of the older version around where it follows on.
void MatchInWindows(TVersionBytes& base, TVersionBytes& target, TRunSink& sink,
                    TDiffMakeCost& cost) {
  const int64_t old_size = base.Size();
  const int64_t new_size = target.Size();
  const int64_t window_size = std::min(old_size, kDiffWindowBytes);
  std::vector<uint8_t> window;
  std::unique_ptr<TSuffixIndex> index;
  int64_t window_start = -1;
  std::vector<uint8_t> piece(static_cast<size_t>(std::min(new_size, kDiffPieceBytes)));
  int64_t follow = 0;  // the place in the older version the next piece follows on from
  for (int64_t at = 0; at < new_size && !sink.GaveUp(); at += static_cast<int64_t>(piece.size())) {
    const size_t count = static_cast<size_t>(std::min(new_size - at, kDiffPieceBytes));
    piece.resize(count);
    const std::span<const uint8_t> read = target.Read(at, count);
    std::copy(read.begin(), read.end(), piece.begin());
    // Unchanged where it follows on: no sorting, no search.
    if (follow + static_cast<int64_t>(count) <= old_size) {
      const std::span<const uint8_t> there = base.Read(follow, count);
      if (std::equal(there.begin(), there.end(), piece.begin())) {
        sink.Same(follow, static_cast<int64_t>(count));
        follow += static_cast<int64_t>(count);
        continue;
      }
    }
    // A window reaching a quarter of its size behind the place and the rest ahead; one
    // already sorted serves while the piece lies well inside it (or by its end of the file).
    const int64_t margin = window_size / 8;
    const int64_t piece_end = follow + static_cast<int64_t>(count);
    const bool room_behind = window_start == 0 || follow - margin >= window_start;
    const bool room_ahead =
        window_start + window_size == old_size || piece_end + margin <= window_start + window_size;
    if (window_start < 0 || !room_behind || !room_ahead) {
      window_start = std::clamp<int64_t>(follow - window_size / 4, 0, old_size - window_size);
      index.reset();
      window.resize(static_cast<size_t>(window_size));
      base.ReadInto(window_start, window);
      index = std::make_unique<TSuffixIndex>(window);
      cost.SortedBytes += window_size;
      cost.PeakBytes = std::max(cost.PeakBytes, 5 * window_size + 3 * kDiffPieceBytes);
    }
    const int64_t end =
        MatchPiece(window, window_start, *index, piece, follow - window_start, sink);
    // The next piece follows the file's layout on where this one's end still matches the
    // older version there (over repeating data the last stretch found may lie anywhere,
    // and following it would move the window, and sort again, for nothing); else it
    // follows the last stretch.
    const int64_t straight = follow + static_cast<int64_t>(count);
    const size_t tail = std::min(count, kLayoutCheck);
    bool keeps_layout = straight <= old_size;
    if (keeps_layout) {
      const std::span<const uint8_t> there = base.Read(straight - static_cast<int64_t>(tail), tail);
      keeps_layout =
          std::equal(there.begin(), there.end(), piece.end() - static_cast<ptrdiff_t>(tail));
    }
    follow = keeps_layout ? straight : window_start + end;
  }
}

}  // namespace

std::span<const uint8_t> TVersionInStream::Read(int64_t offset, size_t count) {
  buffer_.resize(count);
  ReadInto(offset, buffer_);
  return buffer_;
}

void TVersionInStream::ReadInto(int64_t offset, std::span<uint8_t> into) {
  stream_.Seek(offset);
  stream_.ReadExact(into.data(), into.size());
}

void TVersionBytes::ReadInto(int64_t offset, std::span<uint8_t> into) {
  const std::span<const uint8_t> bytes = Read(offset, into.size());
  std::copy(bytes.begin(), bytes.end(), into.begin());
}

std::optional<int64_t> MakeDiffDelta(TVersionBytes& base, TVersionBytes& target, int level,
                                     int64_t give_up_above, const TDiffSections& sections,
                                     TStream& output, TDiffMakeCost* cost) {
  TDiffMakeCost spent;
  TDiffDeltaWriter writer(level, base.Size(), target.Size(), sections.Control, sections.Difference,
                          sections.Fresh);
  TRunSink sink(writer, give_up_above);
  if (base.Size() <= kDiffWholeBytes && target.Size() <= kDiffWholeBytes)
    MatchWhole(base, target, sink, spent);
  else
    MatchInWindows(base, target, sink, spent);
  sink.Close();
  if (cost) *cost = spent;
  if (sink.GaveUp()) return std::nullopt;
  return writer.Finish(output);
}

}  // namespace quor
