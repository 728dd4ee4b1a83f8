/*
 * Rebuilds a file from its base and a delta, and writes such deltas. A delta is a header and three
 * zstd frames: runs, byte differences and new bytes. A run moves within the base, copies bytes
 * unchanged, adds differences to the base bytes after those, then takes new bytes. The decoder
 * checks the header first, then pulls from the three sections as output is asked for, keeping an
 * unfinished run between calls. The writer compresses into three separate streams as data comes,
 * and Finish, called once and last, joins them behind the header.
 */
#include "codec/diff_delta.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "shell/text_utils.h"

namespace quor {
namespace {

// Compressed bytes read at a time per section, and base and result bytes worked at a time.
constexpr size_t kSectionInput = size_t{1} << 16;
constexpr size_t kScratch = size_t{1} << 16;
// Control, difference and new bytes, in the order their frames lie in the delta.
constexpr size_t kSections = 3;

[[noreturn]] void Refuse(TDeltaFault fault, const std::string& what) {
  throw TDeltaError(fault, what);
}

// Works from the top byte down, whatever the host's byte order: 01 02 and six zeros give 0x0201,
// or 513.
uint64_t ReadLe64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

void WriteLe64(uint8_t* bytes, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct TFreeDecompressContext {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct TFreeCompressContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

// The base's checksum in the name keeps apart deltas of one file made from different bases.
std::string DiffDeltaFileName(const std::string& file_name, uint32_t base_crc) {
  return file_name + "." + FormatHex8(base_crc) + kDiffDeltaSuffix;
}

int DiffWindowLog(int64_t result_size) {
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(result_size, 1));
  // The exponent of the smallest power of two that holds the result: before clamping, 1,048,576
  // bytes give 20 and one byte more gives 21. An empty result counts as one byte, since 0 - 1
  // would wrap.
  return std::clamp(static_cast<int>(std::bit_width(size - 1)), kMinDiffWindowLog,
                    kMaxDiffWindowLog);
}

int64_t DiffDecoderMemory(int64_t result_size) {
  // Each section's decoder holds the largest window it accepts, two blocks beside it and
  // its context (zstd's own estimate is about window + 2 blocks + 100 KiB); then its input
  // buffer, and the scratch buffer. A MiB more for the allocator's bookkeeping.
  constexpr int64_t kBlock = int64_t{1} << 17;
  constexpr int64_t kContext = int64_t{1} << 18;
  const int64_t section =
      (int64_t{1} << DiffWindowLog(result_size)) + 2 * kBlock + kContext + int64_t{kSectionInput};
  constexpr int64_t kMiB = int64_t{1} << 20;
  const int64_t total = int64_t{kSections} * section + int64_t{kScratch};
  // With a 1 MiB window a section takes 1600 KiB, so three and the scratch buffer take 4.75 MiB;
  // rounding up gives 5 and the spare one makes 6.
  return (total + kMiB - 1) / kMiB * kMiB + kMiB;
}

// One section of the delta: a zstd frame at a known place, decoded as it is asked for.
class TDiffDeltaDecoder::TSection {
 public:
  // Keeps a reference to the delta, which must outlive the section. The caller has already checked
  // that offset and size lie within the file.
  TSection(TStream& delta, uint64_t offset, uint64_t size, const char* name, int window_log)
      : delta_(delta),
        next_(offset),
        end_(offset + size),
        name_(name),
        window_log_(window_log),
        input_(kSectionInput) {
    stream_.reset(ZSTD_createDCtx());
    if (!stream_) throw std::bad_alloc();
    // Makes zstd refuse a frame with a larger window, which DiffDecoderMemory's figure relies on.
    // The value comes from DiffWindowLog and not from the frame, hence a logic_error instead of a
    // TDeltaError.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(stream_.get(), ZSTD_d_windowLogMax, window_log)))
      throw std::logic_error("zstd refuses the delta decoder's settings");
  }

  // Fills `output` whole from the section's content, or throws: the runs ask for no more
  // than the section must hold.
  void ReadExact(uint8_t* output, size_t count) {
    // Bypasses held_, so a section must be read either through here or through ReadByte, never
    // both: control goes byte by byte, the other two in blocks.
    size_t got = 0;
    while (got < count) {
      if (ended_)
        Refuse(TDeltaFault::Damaged,
               std::string("The delta's ") + name_ + " section ends before its runs do.");
      got += Step(output + got, count - got);
    }
  }

  // The next byte, or -1 at the end of the content.
  int ReadByte() {
    if (held_pos_ == held_.size()) {
      if (ended_) return -1;
      // Decoding a small block ahead spares a zstd call for every byte.
      held_.resize(256);
      held_pos_ = 0;
      size_t got = 0;
      while (got == 0 && !ended_) got = Step(held_.data(), held_.size());
      // Trimmed to what came, so that held_pos_ == held_.size() again means that nothing is held.
      held_.resize(got);
      if (got == 0) return -1;
    }
    return held_[held_pos_++];
  }

  // Makes sure the content has ended with nothing after it in the section.
  void ExpectEnd() {
    if (held_pos_ != held_.size())
      Refuse(TDeltaFault::TrailingBytes,
             std::string("The delta's ") + name_ + " section holds more than its runs use.");
    // The last content byte can come out before zstd has read the frame's closing part, such as
    // its checksum, so ended_ may still be false. Stepping on with room for one byte reads that
    // part; a byte that does come out is surplus.
    uint8_t probe = 0;
    while (!ended_) {
      if (Step(&probe, 1) != 0)
        Refuse(TDeltaFault::TrailingBytes,
               std::string("The delta's ") + name_ + " section holds more than its runs use.");
    }
  }

 private:
  // One call of zstd's decoder into `output`; returns what it gave (0 is possible while
  // it takes in input).
  size_t Step(uint8_t* output, size_t count) {
    // Only once all input is taken, because Refill overwrites the buffer.
    if (in_.pos == in_.size) Refill();
    ZSTD_outBuffer out{output, count, 0};
    const size_t before_in = in_.pos;
    const size_t result = ZSTD_decompressStream(stream_.get(), &out, &in_);
    if (ZSTD_isError(result)) {
      if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      if (ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge)
        Refuse(TDeltaFault::WindowTooLarge, std::string("The delta's ") + name_ +
                                                " section has a window beyond 2^" +
                                                std::to_string(window_log_) + " bytes.");
      Refuse(TDeltaFault::Damaged, std::string("The delta's ") + name_ +
                                       " section is damaged: " + ZSTD_getErrorName(result) + ".");
    }
    // Zero means the frame is decoded and flushed to its end. A section is exactly one frame, so
    // neither the buffer nor the file up to end_ may hold more. Callers test ended_ before
    // stepping again, as zstd would then expect a new frame.
    if (result == 0) {
      ended_ = true;
      if (in_.pos != in_.size || next_ != end_)
        Refuse(TDeltaFault::TrailingBytes,
               std::string("Bytes follow the frame of the delta's ") + name_ + " section.");
    } else if (out.pos == 0 && in_.pos == before_in) {
      // With room and input zstd always moves; without input the frame is cut short.
      if (in_.pos == in_.size && next_ == end_)
        Refuse(TDeltaFault::Truncated,
               std::string("The delta's ") + name_ + " section ends early.");
      Refuse(TDeltaFault::Damaged,
             std::string("The delta's ") + name_ + " section makes no progress.");
    }
    return out.pos;
  }

  void Refill() {
    // At end_ this leaves an empty input, with which zstd can still hand out bytes it holds; Step
    // refuses only when nothing comes of that either.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(input_.size(), end_ - next_));
    if (count > 0) {
      // The three sections share one stream and move its position in turn, so each read must seek
      // first.
      delta_.Seek(static_cast<int64_t>(next_));
      if (delta_.Read(input_.data(), count) != count)
        Refuse(TDeltaFault::Truncated, "The delta ends inside its sections.");
      next_ += count;
    }
    in_ = ZSTD_inBuffer{input_.data(), count, 0};
  }

  TStream& delta_;
  uint64_t next_;
  const uint64_t end_;
  const char* name_;
  const int window_log_;
  std::vector<uint8_t> input_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  std::unique_ptr<ZSTD_DCtx, TFreeDecompressContext> stream_;
  std::vector<uint8_t> held_;
  size_t held_pos_ = 0;
  bool ended_ = false;
};

TDiffDeltaDecoder::TDiffDeltaDecoder(TStream& delta, TStream& base, int64_t max_output)
    : base_(base), scratch_(std::make_unique<uint8_t[]>(kScratch)) {
  uint8_t header[kDiffDeltaHeaderSize];
  delta.Seek(0);
  const size_t got = delta.Read(header, sizeof header);
  // A file without the magic is of another form, however short; one with the magic but too few
  // bytes is a cut delta.
  if (got < sizeof kDiffDeltaMagic || std::memcmp(header, kDiffDeltaMagic, sizeof kDiffDeltaMagic))
    Refuse(TDeltaFault::NotAFrame, "The delta is not of the difference form.");
  if (got < sizeof header) Refuse(TDeltaFault::Truncated, "The delta ends inside its header.");
  const uint64_t content = ReadLe64(header + 4);
  const uint64_t base_size = ReadLe64(header + 12);
  const uint64_t sizes[kSections] = {ReadLe64(header + 20), ReadLe64(header + 28),
                                     ReadLe64(header + 36)};
  // Checked before any decoder is created, since the stated size also sets the window. A negative
  // max_output counts as 0, and a size that passes fits int64_t.
  if (content > static_cast<uint64_t>(std::max<int64_t>(max_output, 0)))
    Refuse(TDeltaFault::TooLarge, "The delta's result of " + std::to_string(content) +
                                      " bytes is beyond the " + std::to_string(max_output) +
                                      " bytes accepted.");
  const int64_t actual_base = base.Size();
  if (base_size != static_cast<uint64_t>(actual_base))
    Refuse(TDeltaFault::WrongBase, "The delta was made from a base of " +
                                       std::to_string(base_size) + " bytes, not " +
                                       std::to_string(actual_base) + ".");
  // The sections lie within the file and fill it exactly; the sums cannot wrap once each
  // is below the file's size.
  const uint64_t file_size = static_cast<uint64_t>(std::max<int64_t>(delta.Size(), 0));
  uint64_t end = kDiffDeltaHeaderSize;
  for (const uint64_t size : sizes) {
    if (size > file_size) Refuse(TDeltaFault::Truncated, "The delta is shorter than its sections.");
    end += size;
  }
  if (end > file_size) Refuse(TDeltaFault::Truncated, "The delta is shorter than its sections.");
  if (end < file_size) Refuse(TDeltaFault::TrailingBytes, "Bytes follow the delta's sections.");
  content_size_ = static_cast<int64_t>(content);
  base_size_ = actual_base;
  uint64_t offset = kDiffDeltaHeaderSize;
  const int window_log = DiffWindowLog(content_size_);
  // All three sections take the window from the whole result's size, as the writer does.
  control_ = std::make_unique<TSection>(delta, offset, sizes[0], "control", window_log);
  offset += sizes[0];
  difference_ = std::make_unique<TSection>(delta, offset, sizes[1], "difference", window_log);
  offset += sizes[1];
  fresh_ = std::make_unique<TSection>(delta, offset, sizes[2], "new-bytes", window_log);
}

// Defined here, where TSection is complete and can be deleted.
TDiffDeltaDecoder::~TDiffDeltaDecoder() = default;

uint64_t TDiffDeltaDecoder::ReadNumber() {
  // Seven bits a byte, lowest first, with the high bit set while more follow: AC 02 gives 44 + (2
  // << 7) = 300.
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const int byte = control_->ReadByte();
    if (byte < 0) Refuse(TDeltaFault::Damaged, "The delta's control section ends inside a run.");
    // The tenth byte holds bit 63 only.
    if (shift == 63 && byte > 1)
      Refuse(TDeltaFault::Damaged, "A number of the delta's control section is too large.");
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

bool TDiffDeltaDecoder::NextRun() {
  // The first byte tells the end of the section apart from a run.
  const int first = control_->ReadByte();
  if (first < 0) return false;
  uint64_t zigzag = static_cast<uint64_t>(first & 0x7F);
  if (first & 0x80) zigzag |= ReadNumber() << 7;
  // Undoes the zigzag form, which keeps small moves of either sign short: 4 gives 2, and 3 gives 1
  // ^ -1 = -2.
  const int64_t move = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
  const uint64_t same = ReadNumber();
  const uint64_t add = ReadNumber();
  const uint64_t copy = ReadNumber();
  const uint64_t room = static_cast<uint64_t>(content_size_ - produced_);
  // As each run must give at least one byte, the number of runs cannot exceed the result's size.
  if (same == 0 && add == 0 && copy == 0)
    Refuse(TDeltaFault::Damaged, "The delta holds an empty run.");
  // Subtracting from the room avoids a sum that could wrap: with room for 10, same 4 and add 5
  // leave 1 for copy.
  if (same > room || add > room - same || copy > room - same - add)
    Refuse(TDeltaFault::Damaged, "The delta gives more than the size it states.");
  // Both within [0, base size], so neither the move nor the run can wrap.
  const bool moves_out =
      move < 0 ? -(move + 1) >= base_position_ : move > base_size_ - base_position_;
  // From position 5, a move of -5 reaches 0 and passes, as 4 >= 5 is false, while -6 is refused.
  // Adding one before negating keeps the lowest int64_t from overflowing.
  if (moves_out) Refuse(TDeltaFault::Damaged, "A run of the delta leaves its base.");
  base_position_ += move;
  const uint64_t left = static_cast<uint64_t>(base_size_ - base_position_);
  // Both same and add read the base; copy does not, so it is left out here.
  if (same > left || add > left - same)
    Refuse(TDeltaFault::Damaged, "A run of the delta leaves its base.");
  same_left_ = same;
  add_left_ = add;
  copy_left_ = copy;
  return true;
}

void TDiffDeltaDecoder::Finish() {
  // Reading every section to its end also makes zstd verify the frames' checksums where they have
  // them.
  control_->ExpectEnd();
  difference_->ExpectEnd();
  fresh_->ExpectEnd();
  done_ = true;
}

void TDiffDeltaDecoder::ReadBase(uint8_t* to, size_t count) {
  // The decoder keeps its own position, so other use of the stream between calls does not disturb
  // it.
  base_.Seek(base_position_);
  // The base was measured when the decoder began; a base that shrank since is read
  // short, never past its end.
  if (base_.Read(to, count) != count)
    Refuse(TDeltaFault::WrongBase, "The delta's base changed while it was applied.");
  // The next run's move counts from here, the end of what this run read.
  base_position_ += static_cast<int64_t>(count);
}

size_t TDiffDeltaDecoder::Decode(std::span<uint8_t> output) {
  // Gives less than was asked for only when the result is complete, since each pass yields at
  // least one byte. Damage may show only at the end, after earlier calls have given bytes out, so
  // the result holds only once decoding has finished without a throw.
  size_t given = 0;
  while (!done_ && given < output.size()) {
    if (same_left_ == 0 && add_left_ == 0 && copy_left_ == 0) {
      // Output room is left over although the result is complete.
      if (produced_ == content_size_) {
        Finish();
        break;
      }
      if (!NextRun())
        Refuse(TDeltaFault::Truncated, "The delta's runs end before its result does.");
    }
    uint8_t* const to = output.data() + given;
    const size_t room = output.size() - given;
    size_t count = 0;
    if (same_left_ > 0) {
      // What does not fit waits for the next call: 100 bytes left and room for 30 leave 70.
      count = static_cast<size_t>(std::min<uint64_t>(same_left_, room));
      ReadBase(to, count);
      same_left_ -= count;
    } else if (add_left_ > 0) {
      // Also bounded by the scratch buffer, which holds the differences while the base bytes lie
      // in the output.
      count = static_cast<size_t>(std::min<uint64_t>({add_left_, room, kScratch}));
      ReadBase(to, count);
      difference_->ReadExact(scratch_.get(), count);
      // The sum wraps at 256, so one byte can express any change: base 250 and difference 10 give
      // 4.
      for (size_t i = 0; i < count; ++i) to[i] = static_cast<uint8_t>(to[i] + scratch_[i]);
      add_left_ -= count;
    } else {
      count = static_cast<size_t>(std::min<uint64_t>(copy_left_, room));
      fresh_->ReadExact(to, count);
      copy_left_ -= count;
    }
    given += count;
    produced_ += static_cast<int64_t>(count);
  }
  // Catches an output filled exactly by the last run, where the loop stops before looking past it.
  if (!done_ && produced_ == content_size_ && same_left_ == 0 && add_left_ == 0 &&
      copy_left_ == 0) {
    // The last run is out: the sections must end with it, whether or not more room came.
    const bool more = control_->ReadByte() >= 0;
    if (more) Refuse(TDeltaFault::TrailingBytes, "The delta holds runs past its result.");
    Finish();
  }
  return given;
}

// One section being written: a zstd stream compressed into its own stream.
class TDiffDeltaWriter::TCompressor {
 public:
  TCompressor(int level, int window_log, TStream& sink) : sink_(sink), out_(ZSTD_CStreamOutSize()) {
    context_.reset(ZSTD_createCCtx());
    if (!context_) throw std::bad_alloc();
    Check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, level));
    // Must not exceed the decoder's limit, which comes from the same function of the result's
    // size.
    Check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_windowLog, window_log));
    // Puts a checksum of the content at the frame's end, which the decoder reaches in ExpectEnd at
    // the latest.
    Check(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, 1));
  }

  void Write(std::span<const uint8_t> bytes, ZSTD_EndDirective mode = ZSTD_e_continue) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{out_.data(), out_.size(), 0};
      const size_t remaining = Check(ZSTD_compressStream2(context_.get(), &out, &in, mode));
      sink_.Write(out_.data(), out.pos);
      written_ += static_cast<int64_t>(out.pos);
      // While continuing, it is enough that zstd has taken the input, though it may still hold
      // some of it back; when ending, the loop runs until nothing remains to flush.
      if (mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size) return;
    }
  }
  // A Write after this would begin a second frame, which the decoder refuses as trailing bytes.
  void End() { Write({}, ZSTD_e_end); }
  int64_t Written() const { return written_; }
  TStream& Sink() { return sink_; }

 private:
  static size_t Check(size_t result) {
    if (ZSTD_isError(result))
      throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
    return result;
  }

  TStream& sink_;
  std::vector<uint8_t> out_;
  std::unique_ptr<ZSTD_CCtx, TFreeCompressContext> context_;
  int64_t written_ = 0;
};

TDiffDeltaWriter::TDiffDeltaWriter(int level, int64_t base_size, int64_t result_size,
                                   TStream& control, TStream& difference, TStream& fresh)
    : control_(std::make_unique<TCompressor>(level, DiffWindowLog(result_size), control)),
      difference_(std::make_unique<TCompressor>(level, DiffWindowLog(result_size), difference)),
      fresh_(std::make_unique<TCompressor>(level, DiffWindowLog(result_size), fresh)),
      base_size_(base_size),
      result_size_(result_size) {}

TDiffDeltaWriter::~TDiffDeltaWriter() = default;

void TDiffDeltaWriter::Run(int64_t move, uint64_t same, uint64_t add, uint64_t copy) {
  // Four numbers of at most ten bytes each, as 64 bits in groups of seven need ten.
  uint8_t bytes[40];
  size_t used = 0;
  const auto put = [&](uint64_t value) {
    do {
      const uint8_t low = value & 0x7F;
      value >>= 7;
      bytes[used++] = static_cast<uint8_t>(low | (value != 0 ? 0x80 : 0));
    } while (value != 0);
  };
  // Zigzag, as NextRun undoes it: -2 becomes -4 ^ -1 = 3. Shifting the unsigned value keeps large
  // moves from overflowing.
  put((static_cast<uint64_t>(move) << 1) ^ static_cast<uint64_t>(move >> 63));
  put(same);
  put(add);
  put(copy);
  control_->Write({bytes, used});
}

// Takes result byte minus base byte, modulo 256, for the add part of the runs. Calls may fall
// before or after Run, as the sections are separate, but the bytes must keep the runs' order.
void TDiffDeltaWriter::Difference(std::span<const uint8_t> bytes) {
  difference_->Write(bytes);
}

void TDiffDeltaWriter::Fresh(std::span<const uint8_t> bytes) {
  fresh_->Write(bytes);
}

int64_t TDiffDeltaWriter::CompressedSoFar() const {
  // Trails the true size until Finish, because zstd holds data back, and leaves out the header.
  return control_->Written() + difference_->Written() + fresh_->Written();
}

int64_t TDiffDeltaWriter::Finish(TStream& output) {
  TCompressor* const sections[kSections] = {control_.get(), difference_.get(), fresh_.get()};
  uint8_t header[kDiffDeltaHeaderSize];
  std::memcpy(header, kDiffDeltaMagic, sizeof kDiffDeltaMagic);
  WriteLe64(header + 4, static_cast<uint64_t>(result_size_));
  WriteLe64(header + 12, static_cast<uint64_t>(base_size_));
  for (size_t i = 0; i < kSections; ++i) {
    // Ending comes first: it flushes the last bytes, and only then is Written() the section's full
    // size for the header.
    sections[i]->End();
    WriteLe64(header + 20 + 8 * i, static_cast<uint64_t>(sections[i]->Written()));
  }
  output.Write(header, sizeof header);
  int64_t total = sizeof header;
  std::vector<uint8_t> buffer(size_t{1} << 20);
  for (TCompressor* const section : sections) {
    TStream& sink = section->Sink();
    // Each stream is read back from its start, so it must be readable and seekable and have been
    // at position 0 when the writer was given it.
    sink.Seek(0);
    int64_t left = section->Written();
    while (left > 0) {
      const size_t count =
          static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
      sink.ReadExact(buffer.data(), count);
      output.Write(buffer.data(), count);
      left -= static_cast<int64_t>(count);
    }
    total += section->Written();
  }
  return total;
}

}  // namespace quor
