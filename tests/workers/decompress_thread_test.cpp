/*
 * Checks the worker that unpacks a .lzma archive, or applies a delta to a local base file, and
 * writes the result to a new file. Helpers build archives with liblzma, with or without a size in
 * the header and an end marker, and the tests then cut, patch or extend them. The Decompress
 * fixture writes the archive, runs the worker to its end and collects the progress reports; a test
 * then looks at the message, the fault, the output file and the reports. DecompressDelta reuses
 * all of this by setting base.
 */
#include "workers/decompress_thread.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/lzma_encoder.h"
#include "codec/lzma_stream.h"
#include "shell/file_utils.h"
#include "support/delta_apply.h"
#include "support/file_setup.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::ReadFileBytes;
using test::TTempDir;

// Game files are a mix of packed (random-looking), tabular and text data; blocks of 4 KiB
// of each kind, in random order.
std::string MixedData(size_t size, unsigned seed = 7) {
  static const char* const kWords[] = {"sword ", "shield ", "quest ", "<item id=", "\"42\" ",
                                       "level ", "mana ",   "npc_",   "dialog ",   "\r\n"};
  constexpr size_t kBlock = 4096;
  // The generator is seeded by the argument alone, so the same size and seed give the same bytes
  // on each call; different seeds give unrelated data.
  std::mt19937 random(seed);
  std::string data;
  // Data grows by whole blocks and may pass size by almost one of them before the final cut.
  data.reserve(size + kBlock);
  while (data.size() < size) {
    const size_t end = data.size() + kBlock;
    switch (random() % 3) {
      case 0:
        while (data.size() < end) data += static_cast<char>(random());
        break;
      case 1:
        // Each record is 8 bytes with a 16-bit counter in front, low byte first, so neighbours
        // differ in a byte or two and compress well. A block holds 4096 / 8 = 512 of them exactly.
        for (auto record = static_cast<uint32_t>(random() % 1000); data.size() < end; ++record) {
          const char bytes[8] = {
              static_cast<char>(record), static_cast<char>(record >> 8), 0, 0, '\x80', '?', 1, 0};
          data.append(bytes, sizeof bytes);
        }
        break;
      default:
        while (data.size() < end) data += kWords[random() % 10];
        break;
    }
    // Words are appended whole, so the last one may run past the block's end; this cuts it there.
    // The other two kinds already end on the boundary.
    data.resize(end);
  }
  data.resize(size);
  return data;
}

// Runs the whole input through a liblzma coder (the reference the worker is held to);
// stops at the first error (the output then holds what came out before it) and returns
// the result.
lzma_ret RunCoder(TLzmaStream& coder, std::string_view input, std::string& output) {
  lzma_stream& stream = coder.Stream;
  stream.next_in = reinterpret_cast<const uint8_t*>(input.data());
  stream.avail_in = input.size();
  uint8_t buffer[65536];
  for (;;) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    // All input is handed over before the first call, so LZMA_FINISH is right from the start. With
    // truncated input liblzma gives LZMA_BUF_ERROR once it can make no more progress, which ends
    // the loop.
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    // The bytes are taken before the result is looked at, since the call that ends the stream or
    // fails may also have produced some. They are added to what output already holds, which
    // RawArchive needs: its header is in there first.
    output.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    if (result != LZMA_OK) return result;
  }
}

lzma_options_lzma Preset6() {
  lzma_options_lzma options{};
  // lzma_lzma_preset returns true on failure, the reverse of what the call seems to say.
  if (lzma_lzma_preset(&options, 6)) throw std::logic_error("no preset 6");
  return options;
}

// Overwrites count bytes from offset on, lowest byte first, and does not grow the string, so those
// places must exist already. The value 0x7FFFFFFF with a count of 4 becomes FF FF FF 7F.
void PutLittleEndian(std::string& bytes, size_t offset, uint64_t value, int count) {
  for (int i = 0; i < count; ++i)
    bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// What a standard .lzma encoder writes: size "not given" (all ones) and an end marker.
std::string AloneArchive(std::string_view data) {
  lzma_options_lzma options = Preset6();
  TLzmaStream encoder;
  if (lzma_alone_encoder(&encoder.Stream, &options) != LZMA_OK) throw std::logic_error("encoder");
  std::string archive;
  if (RunCoder(encoder, data, archive) != LZMA_STREAM_END) throw std::logic_error("encoding");
  return archive;
}

// The size field is the 8 bytes at offset 5, after one properties byte and four of dictionary
// size. The archive is taken by value, so the caller's copy stays as it was; an end marker in the
// data stays too, whatever size is set.
std::string WithSizeField(std::string archive, uint64_t size) {
  PutLittleEndian(archive, 5, size, 8);
  return archive;
}

// A header written by hand over raw LZMA1 data without an end marker: a known size is
// the only thing that tells where the data ends.
std::string RawArchive(std::string_view data, uint32_t lc = 3, uint32_t lp = 0, uint32_t pb = 2) {
  lzma_options_lzma options = Preset6();
  options.lc = lc;
  options.lp = lp;
  options.pb = pb;
  // Without the flag that allows one, the LZMA1EXT encoder writes no end marker.
  options.ext_flags = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  TLzmaStream encoder;
  if (lzma_raw_encoder(&encoder.Stream, filters) != LZMA_OK) throw std::logic_error("encoder");
  std::string archive(13, '\0');
  // The three settings share one byte: the defaults give 3 + 9 * (0 + 5 * 2) = 93, which is 0x5D.
  // The header must tell the same values the encoder used, or the data decodes to something else.
  archive[0] = static_cast<char>(lc + 9 * (lp + 5 * pb));
  PutLittleEndian(archive, 1, options.dict_size, 4);
  PutLittleEndian(archive, 5, data.size(), 8);
  // The compressed data goes in behind the 13 header bytes, because RunCoder appends.
  if (RunCoder(encoder, data, archive) != LZMA_STREAM_END) throw std::logic_error("encoding");
  return archive;
}

// What liblzma's own .lzma decoder makes of an archive, up to its first error.
std::string ReferenceDecode(std::string_view archive) {
  TLzmaStream decoder;
  // UINT64_MAX lifts the decoder's memory limit, so a large dictionary in the header is not
  // refused for that reason.
  if (lzma_alone_decoder(&decoder.Stream, UINT64_MAX) != LZMA_OK) throw std::logic_error("decoder");
  std::string output;
  // The result is left aside because a damaged or cut archive is meant to end in an error here;
  // the output up to that point is what the caller compares.
  RunCoder(decoder, archive, output);
  return output;
}

// The fault the worker reports with each of its messages.
TUnpackFault FaultFor(const std::string& message) {
  struct TPair {
    const char* message;
    TUnpackFault fault;
  };
  constexpr TPair kPairs[] = {
      {"", TUnpackFault::None},
      {"Incorrect stream size.", TUnpackFault::BadHeader},
      {"Incorrect stream properties.", TUnpackFault::BadHeader},
      {"Can't read stream size.", TUnpackFault::BadHeader},
      {"Error in data stream.", TUnpackFault::Damaged},
      {"Unpacked file differs from the list.", TUnpackFault::NotListed},
      {"The local file is too large to patch.", TUnpackFault::BaseTooLarge},
  };
  for (const TPair& pair : kPairs) {
    if (message == pair.message) return pair.fault;
  }
  // A message outside the table counts as a file failure, since those texts name the file and
  // vary. A new fixed message of the worker therefore needs its own row above.
  return TUnpackFault::FileFailed;
}

struct TReport {
  std::string name;
  int64_t done;
  int64_t total;
};

class Decompress : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are built from it, and members are initialized
  // in the order they are declared.
  TTempDir dir;
  const std::string archive_path = dir.File("a.dat.lzma");
  const std::string output_path = dir.File("a.quornew");
  std::mutex reports_mutex;
  std::vector<TReport> reports;
  // Delta mode when set.
  std::optional<TContainedPath> base;
  int64_t delta_max_bytes = kDefaultDeltaMaxBytes;

  // The archive is written under its fixed name and then run; the defaults mean that nothing is
  // known of the result, neither size, checksum nor hash. In delta mode the same file holds the
  // delta.
  std::unique_ptr<TDecompressThread> Unpack(const std::string& archive, int64_t expected_size = -1,
                                            std::optional<uint32_t> expected_crc = {},
                                            std::optional<TFileHash> expected_hash = {}) {
    dir.WriteFile("a.dat.lzma", archive);
    return Run(expected_size, expected_crc, expected_hash);
  }
  std::unique_ptr<TDecompressThread> Run(int64_t expected_size = -1,
                                         std::optional<uint32_t> expected_crc = {},
                                         std::optional<TFileHash> expected_hash = {}) {
    // Only the reports of the latest run are kept, so a test with several cases must look at them
    // before it unpacks again.
    reports.clear();
    RemoveFile(output_path);  // the output is always made afresh, as the update run does
    auto worker = std::make_unique<TDecompressThread>(TContainedPath::OfLeaf(archive_path),
                                                      TContainedPath::OfLeaf(output_path));
    worker->ExpectedSize = expected_size;
    worker->ExpectedChecksum = expected_crc;
    worker->ExpectedHash = expected_hash;
    worker->Base = base;
    worker->DeltaMaxBytes = delta_max_bytes;
    // The callback writes to the fixture's list under the lock. The tests read that list without
    // it, which they may do because Run returns only after the wait below has ended.
    worker->OnProgress = [this](const std::string& name, int64_t done, int64_t total) {
      std::lock_guard lock(reports_mutex);
      reports.push_back({name, done, total});
      return true;
    };
    worker->WaitProcessingMessages();
    return worker;
  }
  // Equal neighbours pass, as a position may be reported twice. The total must stay the same
  // throughout, so a run cannot switch from counting output bytes to counting archive bytes
  // halfway. Below two reports nothing is compared, which is why the tests first assert how many
  // there are.
  void ExpectNeverDecreasing() const {
    for (size_t i = 1; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].name, archive_path);
      EXPECT_GE(reports[i].done, reports[i - 1].done) << "report " << i;
      EXPECT_EQ(reports[i].total, reports[0].total) << "report " << i;
    }
  }
};

// Built on the first call and shared by the tests after that. It is const, so a test that needs
// damaged data has to copy it.
const std::string& Sample() {
  static const std::string data = MixedData(1000000);
  return data;
}

// Both archives state their size, so progress counts unpacked bytes and the total is the size of
// the data. An end marker after the last byte is accepted as well as none.
TEST_F(Decompress, KnownSizeUnpacksExactlyWithAboutFiftyReports) {
  struct TCase {
    const char* name;
    std::string archive;
  };
  const TCase cases[] = {
      {"no end marker", RawArchive(Sample())},
      {"end marker after the data", WithSizeField(AloneArchive(Sample()), Sample().size())},
  };
  const int64_t size = static_cast<int64_t>(Sample().size());
  // A fiftieth of 1000000 is 20000 bytes, so the third position, for instance, may not be below
  // 60000.
  const int64_t step = size / 50;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(static_cast<uint8_t>(c.archive[0]), 0x5D);
    const auto worker = Unpack(c.archive);
    EXPECT_EQ(worker->ErrorMessage(), "");
    EXPECT_EQ(worker->Fault, FaultFor(""));
    EXPECT_EQ(worker->UnpackedSize, size);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, each a million
    // bytes long.
    EXPECT_TRUE(ReadFileBytes(output_path) == Sample());

    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().name, archive_path);
    EXPECT_EQ(reports.front().done, 0);
    EXPECT_EQ(reports.front().total, size);
    EXPECT_EQ(reports.back().done, size);
    EXPECT_EQ(reports.back().total, size);
    ExpectNeverDecreasing();
    // The first report at 0 and the last at the full size are not counted; what is left should be
    // about fifty.
    const size_t positions = reports.size() - 2;
    EXPECT_GE(positions, 48u);
    EXPECT_LE(positions, 52u);
    // A position is reported once a threshold is reached, never before it.
    for (size_t i = 1; i + 1 < reports.size(); ++i)
      EXPECT_GE(reports[i].done, static_cast<int64_t>(i) * step) << "report " << i;
  }
}

// The listed size and the listed CRC-32 are both 0, the latter being the checksum of no bytes. A
// size field of 0 passes here, while HeaderFailuresLeaveAnEmptyOutput refuses one that stands
// before the stream of a non-empty file with no size listed.
TEST_F(Decompress, AnEmptyFileUnpacks) {
  struct TCase {
    const char* name;
    std::string archive;
  };
  const TCase cases[] = {
      {"no end marker", RawArchive("")},
      {"end marker", WithSizeField(AloneArchive(""), 0)},
      {"size not given", AloneArchive("")},
      {"as the packer writes it", EncodeLzmaArchive("")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto worker = Unpack(c.archive, 0, 0);
    EXPECT_EQ(worker->ErrorMessage(), "");
    EXPECT_EQ(worker->Fault, FaultFor(""));
    EXPECT_EQ(GetFileSize64(output_path), 0);
  }
}

TEST_F(Decompress, SizeNotGivenUnpacksToTheEndMarkerAndCountsArchiveBytes) {
  const std::string archive = AloneArchive(Sample());
  // Makes sure the archive really lacks a size: the 8 bytes after properties and dictionary size
  // are all ones.
  ASSERT_EQ(archive.substr(5, 8), std::string(8, '\xFF'));
  const auto worker = Unpack(archive);
  EXPECT_EQ(worker->ErrorMessage(), "");
  EXPECT_EQ(worker->Fault, FaultFor(""));
  // With no size in the header UnpackedSize stays at -1 even after success, so progress falls back
  // on the archive's own length as its total.
  EXPECT_EQ(worker->UnpackedSize, -1);
  EXPECT_TRUE(ReadFileBytes(output_path) == Sample());

  const auto archive_size = static_cast<int64_t>(archive.size());
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports.front().done, 0);
  EXPECT_EQ(reports.front().total, archive_size);
  EXPECT_EQ(reports.back().done, archive_size);
  EXPECT_EQ(reports.back().total, archive_size);
  ExpectNeverDecreasing();
  EXPECT_LE(reports.size() - 2, 52u);
  // The positions follow the archive as it is read, not only its end.
  EXPECT_TRUE(std::any_of(reports.begin() + 1, reports.end() - 1, [&](const TReport& report) {
    return report.done > 0 && report.done < archive_size / 2;
  }));
}

// The text is 20 bytes long, and 20 / 50 rounds down to a step of 0, so no threshold holds a
// report back. With the size not given the step comes from the archive's length, which the
// assertion below keeps under 50 for the same reason. There the first position is 13: 1 + 4 + 8
// header bytes read and nothing decoded.
TEST_F(Decompress, FewerThanFiftyBytesReportBeforeEveryDecodingStep) {
  const std::string tiny = "a short file, step 0";
  struct TCase {
    const char* name;
    std::string archive;
    int64_t first_position;  // nothing decoded yet: 0 bytes out, or the header read
  };
  const TCase cases[] = {
      {"known size", RawArchive(tiny), 0},
      {"size not given", AloneArchive(tiny), 13},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.archive.size(), 50u);
    const auto worker = Unpack(c.archive);
    EXPECT_EQ(worker->ErrorMessage(), "");
    EXPECT_EQ(worker->Fault, FaultFor(""));
    EXPECT_EQ(ReadFileBytes(output_path), tiny);
    ASSERT_GE(reports.size(), 3u);
    const int64_t total = reports.front().total;
    EXPECT_EQ(reports[0].done, 0);
    // The first decoding step is preceded by a position.
    EXPECT_EQ(reports[1].done, c.first_position);
    EXPECT_EQ(reports.back().done, total);
    ExpectNeverDecreasing();
  }
}

TEST_F(Decompress, HeaderFailuresLeaveAnEmptyOutput) {
  const std::string good = RawArchive("some data");
  // Replaces as many bytes as it is given, so the length of the archive does not change. Offset 0
  // is the properties byte, 1 the dictionary size and 5 the stream size.
  const auto patched = [&](size_t offset, std::string_view bytes) {
    std::string archive = good;
    archive.replace(offset, bytes.size(), bytes);
    return archive;
  };
  struct TCase {
    const char* name;
    std::string archive;
    const char* message;
  };
  // Properties byte 225 is one past the highest, 8 + 9 * (4 + 5 * 4) = 224. Byte 0x0D is 13 = 4 +
  // 9 * 1, so lc 4 and lp 1, whose sum goes over the limit of 4. Patches with zero bytes are built
  // as strings with an explicit length, as a plain literal would end at its first zero.
  const TCase cases[] = {
      {"empty file", "", "Incorrect stream size."},
      {"4-byte file", good.substr(0, 4), "Incorrect stream size."},
      {"properties byte 225", patched(0, "\xE1"), "Incorrect stream properties."},
      {"lc 4 + lp 1", patched(0, "\x0D"), "Incorrect stream properties."},
      {"lc 8 (byte 224 has lc 8, lp 4)", patched(0, "\xE0"), "Incorrect stream properties."},
      {"negative dictionary size", patched(1, std::string("\x00\x00\x00\x80", 4)),
       "Incorrect stream properties."},
      {"dictionary size all ones", patched(1, "\xFF\xFF\xFF\xFF"), "Incorrect stream properties."},
      {"header only 5 bytes", good.substr(0, 5), "Can't read stream size."},
      {"file ends inside the size field", good.substr(0, 12), "Can't read stream size."},
      {"size 0", patched(5, std::string(8, '\0')), "Can't read stream size."},
      {"size 2^63", patched(5, std::string("\0\0\0\0\0\0\0\x80", 8)), "Can't read stream size."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteFile("a.quornew", "an older file of that name");
    const auto worker = Unpack(c.archive);
    EXPECT_TRUE(worker->Error);
    EXPECT_EQ(worker->ErrorMessage(), c.message);
    EXPECT_EQ(worker->Fault, FaultFor(c.message));
    // Even a bad header leaves an output file behind, though an empty one; the caller finds it
    // there after the failure.
    ASSERT_TRUE(FileExists(output_path));
    EXPECT_EQ(ReadFileBytes(output_path), "");
  }
}

TEST_F(Decompress, HeaderLimitsThatTheDecoderTakesAreAccepted) {
  struct TCase {
    uint32_t lc, lp, pb;
    bool patch_dictionary;
    uint32_t dictionary;
    size_t size;
  };
  // Here lc + lp is 4, the most that is allowed, once from each side. The last row has 4000 bytes
  // because no match can then reach back further than the 4096 bytes liblzma makes of a dictionary
  // size of 0.
  const TCase cases[] = {
      {4, 0, 4, false, 0, 200000},
      {0, 4, 4, false, 0, 200000},
      {3, 0, 2, true, 0x7FFFFFFF, 200000},  // the largest accepted, far beyond the file
      {3, 0, 2, true, 0, 4000},             // liblzma rounds tiny dictionaries up to 4 KiB
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp << " pb " << c.pb
                                    << " dictionary " << c.dictionary);
    const std::string data = MixedData(c.size, 3);
    std::string archive = RawArchive(data, c.lc, c.lp, c.pb);
    // Only the header changes; the data was encoded with the dictionary of preset 6.
    if (c.patch_dictionary) PutLittleEndian(archive, 1, c.dictionary, 4);
    const auto worker = Unpack(archive);
    EXPECT_EQ(worker->ErrorMessage(), "");
    EXPECT_EQ(worker->Fault, FaultFor(""));
    EXPECT_TRUE(ReadFileBytes(output_path) == data);
  }
}

TEST_F(Decompress, DamagedArchivesFailAndKeepWhatWasDecoded) {
  const std::string known = RawArchive(Sample());
  const std::string not_given = AloneArchive(Sample());
  const auto flipped = [](std::string archive) {
    // Sixteen bytes from the middle are altered by XOR, which changes every one of them and leaves
    // the header and the length alone.
    for (size_t i = archive.size() / 2; i < archive.size() / 2 + 16; ++i) archive[i] ^= 0x5A;
    return archive;
  };
  struct TCase {
    const char* name;
    std::string archive;
    bool truncated;
  };
  const TCase cases[] = {
      {"known size, bytes flipped", flipped(known), false},
      {"size not given, bytes flipped", flipped(not_given), false},
      {"known size, cut in the middle", known.substr(0, known.size() / 2), true},
      {"size not given, cut in the middle", not_given.substr(0, not_given.size() / 2), true},
      {"known size, last byte missing", known.substr(0, known.size() - 1), true},
      {"size not given, end marker cut", not_given.substr(0, not_given.size() - 3), true},
      {"header and nothing else", known.substr(0, 13), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto worker = Unpack(c.archive);
    EXPECT_EQ(worker->ErrorMessage(), "Error in data stream.");
    EXPECT_EQ(worker->Fault, FaultFor("Error in data stream."));
    ASSERT_TRUE(FileExists(output_path));
    const std::string output = ReadFileBytes(output_path);
    EXPECT_LE(output.size(), Sample().size());
    // With flipped bytes the decoder may go on for a while and give wrong data, so the test asks
    // only that the output is not the sample. With a cut archive all that was decoded is right,
    // and the output must equal what liblzma gets from the same bytes.
    if (!c.truncated) {
      EXPECT_FALSE(output == Sample());
    } else {
      // Everything decoded before the archive ran out is in the file, including what was
      // still in the output buffer (with only the end marker cut, that is all the data).
      EXPECT_TRUE(output == ReferenceDecode(c.archive)) << output.size();
      EXPECT_TRUE(Sample().compare(0, output.size(), output) == 0);
    }
  }
}

// Output size shows where the worker stopped. A header of 600000 over a million bytes gives
// exactly 600000; a header of 1000001 lets all the data through before the end marker turns out to
// come one byte early. Bytes after the stream are noticed only once the data is written, so the
// whole of it is in the file despite the error.
TEST_F(Decompress, StreamMustEndWhereTheHeaderSays) {
  const std::string& data = Sample();
  const std::string alone = AloneArchive(data);
  const std::string junk(100, '\x33');
  struct TCase {
    const char* name;
    std::string archive;
    const char* message;
    size_t output_size;
  };
  const TCase cases[] = {
      // The header is the contract: never a byte more, and a stream that goes on is one
      // that disagrees with its header.
      {"stream holds more than the size", WithSizeField(alone, 600000), "Error in data stream.",
       600000},
      {"end marker before the size", WithSizeField(alone, data.size() + 1), "Error in data stream.",
       data.size()},
      // Bytes after the end of the stream would pass the archive's checksum while meaning
      // nothing: such an archive is refused (it could be a forged one).
      {"known size, bytes after the stream", RawArchive(data) + junk, "Error in data stream.",
       data.size()},
      {"size not given, bytes after the marker", alone + junk, "Error in data stream.",
       data.size()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto worker = Unpack(c.archive);
    EXPECT_EQ(worker->ErrorMessage(), c.message);
    EXPECT_EQ(worker->Fault, FaultFor(c.message));
    const std::string output = ReadFileBytes(output_path);
    EXPECT_EQ(output.size(), c.output_size);
    EXPECT_TRUE(data.compare(0, output.size(), output) == 0);
  }
}

TEST_F(Decompress, OutputMustBeTheListedFile) {
  // The list says what the archive must give; an archive listed for a 10-byte file may
  // not fill the disk with a gigabyte before anyone looks.
  const std::string& data = Sample();
  const uint32_t crc = test::Crc(data);
  const int64_t size = static_cast<int64_t>(data.size());
  std::string other = data;
  // One flipped bit gives a file of the same size but with another hash.
  other[data.size() / 2] ^= 1;
  struct TCase {
    const char* name;
    std::string archive;
    int64_t expected_size;
    uint32_t expected_crc;
    const char* message;
    // An upper bound and not the exact size. It is 0 where the header itself disagrees with the
    // list and nothing may be written, and 10 where the archive gives no size and the worker has
    // to stop at the listed length.
    size_t most_output;
    std::optional<TFileHash> expected_hash = {};
  };
  const TCase cases[] = {
      {"as listed, size given", RawArchive(data), size, crc, "", data.size()},
      {"as listed with its strong hash", RawArchive(data), size, crc, "", data.size(),
       HashBytes(data)},
      // Size and CRC-32 as listed (a forger can match a CRC-32 in microseconds), the
      // content not: only the strong hash tells.
      {"another strong hash", RawArchive(data), size, crc, "Unpacked file differs from the list.",
       data.size(), HashBytes(other)},
      {"as listed, end marker", AloneArchive(data), size, crc, "", data.size()},
      {"header gives another size", RawArchive(data), 10, crc,
       "Unpacked file differs from the list.", 0},
      {"end marker far past the listed size", AloneArchive(data), 10, crc,
       "Unpacked file differs from the list.", 10},
      {"end marker short of the listed size", AloneArchive(data), size + 1, crc,
       "Unpacked file differs from the list.", data.size()},
      {"another checksum", RawArchive(data), size, crc ^ 1, "Unpacked file differs from the list.",
       data.size()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Three separate checks are made against the list: size, CRC-32 and, where one is given, the
    // hash. A mismatch in any one gives the same message.
    const auto worker = Unpack(c.archive, c.expected_size, c.expected_crc, c.expected_hash);
    EXPECT_EQ(worker->ErrorMessage(), c.message);
    EXPECT_EQ(worker->Fault, FaultFor(c.message));
    EXPECT_LE(ReadFileBytes(output_path).size(), c.most_output);
  }
}

TEST_F(Decompress, FilesThatCannotBeOpenedSetError) {
  {
    SCOPED_TRACE("missing archive");
    // No archive was written in this test, and each test has a fresh folder, so the input is
    // missing. That no output exists afterwards shows that the archive is opened first.
    const auto worker = Run();
    EXPECT_TRUE(worker->Error);
    EXPECT_NE(worker->ErrorMessage().find("a.dat.lzma"), std::string::npos);
    EXPECT_EQ(worker->Fault, TUnpackFault::FileFailed);
    EXPECT_FALSE(FileExists(output_path));
  }
  {
    SCOPED_TRACE("output folder missing");
    dir.WriteFile("a.dat.lzma", RawArchive("data"));
    // Made by hand because Run always uses output_path, and this case needs a folder that does not
    // exist.
    TDecompressThread worker(TContainedPath::OfLeaf(archive_path),
                             TContainedPath::OfLeaf(dir.File("missing/a.quornew")));
    worker.WaitProcessingMessages();
    EXPECT_NE(worker.ErrorMessage().find("a.quornew"), std::string::npos);
    EXPECT_EQ(worker.Fault, TUnpackFault::FileFailed);
  }
}

// A delta in place of the archive, applied to the local file "base.dat".
class DecompressDelta : public Decompress {
 protected:
  // The four members depend on each other in this order: the target is edited from the base, the
  // delta is made from both and the size is that of the target. Moving one above its source would
  // read it before it is initialized.
  const std::string base_data = MixedData(1000000, 11);
  const std::string target = Edited(base_data);
  const std::string good = test::MakeDeltaOf(base_data, target);
  const int64_t size = static_cast<int64_t>(target.size());

  // Setting base is what puts the worker into delta mode; Run hands it on each time.
  void SetUp() override {
    dir.WriteFile("base.dat", base_data);
    base = TContainedPath::OfLeaf(dir.File("base.dat"));
  }

  // Puts 500 new bytes at 1000 and then every sixth of the length, and keeps the size. For a
  // million bytes the step is 166666, which gives six edits, the last at 834330; the next would
  // start past the end.
  static std::string Edited(std::string data) {
    for (size_t at = 1000; at + 500 < data.size(); at += data.size() / 6)
      data.replace(at, 500, MixedData(500, static_cast<unsigned>(at)));
    return data;
  }
};

TEST_F(DecompressDelta, WritesTheResultWithTheArchivesProgress) {
  const int64_t delta_size = static_cast<int64_t>(good.size());
  struct TCase {
    const char* name;
    int64_t expected_size;  // -1: progress counts the delta's bytes
    int64_t total;
  };
  const TCase cases[] = {
      {"size listed", size, size},
      {"size not listed", -1, delta_size},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto worker = Unpack(good, c.expected_size, test::Crc(target), HashBytes(target));
    EXPECT_EQ(worker->ErrorMessage(), "");
    EXPECT_EQ(worker->Fault, FaultFor(""));
    // Unlike an archive with an end marker, the delta tells its result's size itself, so this
    // holds even when no size was listed. The progress total still follows the listed size only.
    EXPECT_EQ(worker->UnpackedSize, size);
    EXPECT_TRUE(ReadFileBytes(output_path) == target);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().done, 0);
    EXPECT_EQ(reports.front().total, c.total);
    EXPECT_EQ(reports.back().done, c.total);
    ExpectNeverDecreasing();
    EXPECT_LE(reports.size() - 2, 52u);
  }
  // With the size known, about fifty positions, each at or past its threshold.
  const auto worker = Unpack(good, size);
  // Reads the reports of the run just above, without the first and the last.
  const size_t positions = reports.size() - 2;
  EXPECT_GE(positions, 48u);
  for (size_t i = 1; i + 1 < reports.size(); ++i)
    EXPECT_GE(reports[i].done, static_cast<int64_t>(i) * (size / 50)) << "report " << i;
}

TEST_F(DecompressDelta, RefusesWhatDoesNotGiveTheListedFile) {
  std::string other_target = target;
  other_target[other_target.size() / 3] ^= 1;
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x40;
  // A frame that ends just where the worker's first read does, then more bytes.
  std::string block_sized;
  // Random content hardly compresses, so the delta grows along with it. Lengths from 65500 to
  // 65539 are tried until one delta is exactly kBufferSize bytes long; the assertion below stops
  // the test if none fits. The extra bytes then lie wholly in the worker's next read.
  for (size_t n = 65500; n < 65540 && block_sized.size() != TDecompressWork::kBufferSize; ++n)
    block_sized = test::MakeDeltaOf("", test::RandomBytes(n, 5), 1);
  ASSERT_EQ(block_sized.size(), TDecompressWork::kBufferSize);
  struct TCase {
    const char* name;
    std::string base;
    std::string delta;
    int64_t expected_size;
    uint32_t expected_crc;
    const char* message;
    int64_t most_output;
  };
  const uint32_t crc = test::Crc(target);
  const int64_t block = static_cast<int64_t>(TDecompressWork::kBufferSize);
  const TCase cases[] = {
      {"another base", MixedData(1000000, 12), good, size, crc, "Error in data stream.", size},
      {"corrupt", base_data, corrupt, size, crc, "Error in data stream.", size},
      {"cut short", base_data, good.substr(0, good.size() - 10), size, crc, "Error in data stream.",
       size},
      {"bytes after the frame", base_data, good + "more", size, crc, "Error in data stream.", size},
      {"bytes after the frame, past a read", base_data, block_sized + "more", -1, 0,
       "Error in data stream.", block},
      {"another version", base_data, test::MakeDeltaOf(base_data, other_target), size, crc,
       "Unpacked file differs from the list.", size},
      // Refused from the delta's header, before anything is written.
      {"larger than listed", base_data, good, size - 1, crc, "Unpacked file differs from the list.",
       0},
      {"smaller than listed", base_data, good, size + 1, crc,
       "Unpacked file differs from the list.", size},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the base that SetUp wrote, because one case needs a base the delta was not made
    // from.
    dir.WriteFile("base.dat", c.base);
    // A case with size -1 gets no checksum either, so its failure can only come from the stream
    // and not from the list.
    const auto worker = Unpack(c.delta, c.expected_size,
                               c.expected_size < 0 ? std::nullopt : std::optional(c.expected_crc));
    EXPECT_EQ(worker->ErrorMessage(), c.message);
    EXPECT_EQ(worker->Fault, FaultFor(c.message));
    ASSERT_TRUE(FileExists(output_path));
    EXPECT_LE(GetFileSize64(output_path), c.most_output);
  }
}

TEST_F(DecompressDelta, RefusesABaseLargerThanTheBound) {
  // One byte below the base's size, the closest bound that must refuse it. The output is then
  // still empty.
  delta_max_bytes = static_cast<int64_t>(base_data.size()) - 1;
  const auto worker = Unpack(good, size);
  EXPECT_EQ(worker->ErrorMessage(), "The local file is too large to patch.");
  EXPECT_EQ(worker->Fault, FaultFor("The local file is too large to patch."));
  EXPECT_EQ(GetFileSize64(output_path), 0);
}

TEST_F(DecompressDelta, RefusesABaseThroughALink) {
  std::filesystem::create_directories(dir.Path() / "real");
  dir.WriteFile("real/base.dat", base_data);
  std::error_code error;
  // The overload with an error code does not throw where links are not allowed. File and folder
  // links are tried separately, and the test is skipped only when neither could be made.
  std::filesystem::create_symlink(dir.Path() / "real" / "base.dat", dir.Path() / "link.dat", error);
  const bool file_link = !error;
  const bool folder_link = test::MakeFolderLink(dir.File("real"), dir.File("linked"));
  if (!file_link && !folder_link) GTEST_SKIP() << "no links here";
  struct TCase {
    const char* name;
    bool made;
    const char* relative;
    const char* named;  // what the message names, whatever the separators
  };
  const TCase cases[] = {
      {"the base is a link", file_link, "link.dat", "link.dat"},
      {"a folder on the way is a link", folder_link, "linked/base.dat", "base.dat"},
  };
  for (const TCase& c : cases) {
    if (!c.made) continue;
    SCOPED_TRACE(c.name);
    // The folder is given apart from the relative path, so that linked/base.dat keeps its linked
    // folder in the part below the root. The base behind the link is the right one, so a worker
    // that followed it would succeed.
    base = TContainedPath{dir.File(""), c.relative};
    const auto worker = Unpack(good, size);
    EXPECT_TRUE(worker->Error);
    EXPECT_NE(worker->ErrorMessage().find(c.named), std::string::npos) << worker->ErrorMessage();
    EXPECT_EQ(worker->Fault, TUnpackFault::FileFailed);
    EXPECT_EQ(GetFileSize64(output_path), 0);
  }
}

}  // namespace
}  // namespace quor
