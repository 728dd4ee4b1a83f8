// Making deltas of the difference form: whatever changed, the delta gives the newer
// version exactly; over code that moved it beats the zstd form; it gives up once it
// cannot pay.

#include "pack/diff_delta_maker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "support/delta_apply.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::AsBytes;

// Gives the delta's bytes, or nothing when the maker gave up. With the default limit no size is
// too large, so a missing delta is then an error.
std::optional<std::string> Make(const std::string& base, const std::string& target,
                                int64_t give_up_above = INT64_MAX) {
  // New streams for each call, so no case sees what an earlier one left. The size returned must be
  // that of `output` alone, not of the three streams beside it.
  TMemoryStream control, difference, fresh, output;
  TVersionInMemory older(AsBytes(base)), newer(AsBytes(target));
  const std::optional<int64_t> size =
      MakeDiffDelta(older, newer, 3, give_up_above, {control, difference, fresh}, output);
  if (!size) return std::nullopt;
  EXPECT_EQ(*size, output.Size());
  return std::string(output.View());
}

// Something like machine code: instructions with 32-bit offsets to places in the file.
std::string CodeLike(size_t instructions, uint32_t seed, size_t insert_at = SIZE_MAX,
                     size_t insert_bytes = 0) {
  // Each instruction takes two draws and the insertion takes none, so calls with the same seed
  // describe the same program with and without inserted bytes.
  std::mt19937 random(seed);
  std::string code;
  for (size_t i = 0; i < instructions; ++i) {
    if (i == insert_at) code += std::string(insert_bytes, '\x90');
    // An instruction is 8 bytes long (one opcode, four of offset, three of filler), so target / 8
    // is the index of the instruction the target falls in.
    const uint32_t target = static_cast<uint32_t>(random() % (instructions * 8));
    // A call to `target`, relative to the instruction: moved code changes every offset
    // that crosses the insertion.
    const uint32_t shift =
        (insert_at != SIZE_MAX && target / 8 > insert_at) ? static_cast<uint32_t>(insert_bytes) : 0;
    // Unsigned arithmetic wraps for a call backwards: target 8 from position 24 gives 0xFFFFFFF0,
    // which is -16 as a signed offset.
    const uint32_t relative =
        target + static_cast<uint32_t>(shift) - static_cast<uint32_t>(code.size());
    code += '\xE8';
    // Lowest byte first, as x86 stores it.
    for (int b = 0; b < 4; ++b) code += static_cast<char>(relative >> (8 * b));
    code += std::string(3, static_cast<char>(random() % 4));
  }
  return code;
}

TEST(MakeDiffDelta, TheDeltaGivesTheNewerVersionWhateverChanged) {
  const std::string base = test::RandomBytes(300000, 1);
  std::string edited = base;
  // Changes 15 single bytes, at 1000, 21000 and so on up to 281000. Inverting a byte surely makes
  // it differ, which a random value would not.
  for (size_t at = 1000; at < edited.size(); at += 20000)
    edited[at] = static_cast<char>(~edited[at]);
  struct TCase {
    const char* what;
    std::string base;
    std::string target;
  };
  const TCase kCases[] = {
      {"the same", base, base},
      {"bytes changed through it", base, edited},
      {"bytes inserted", base, base.substr(0, 100000) + "inserted!" + base.substr(100000)},
      {"bytes removed", base, base.substr(0, 100000) + base.substr(150000)},
      {"a block moved", base, base.substr(200000) + base.substr(0, 200000)},
      {"all new", base, test::RandomBytes(5000, 2)},
      {"from nothing", "", "all new bytes"},
      {"to nothing", base, ""},
      {"long runs of zeros", std::string(200000, '\0') + "x", std::string(150000, '\0') + "yz"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> delta = Make(c.base, c.target);
    // Ends the test when there is no delta, since the lines below dereference it.
    ASSERT_TRUE(delta);
    EXPECT_EQ(test::ApplyDiffDelta(c.base, *delta, int64_t{1} << 30), c.target);
    EXPECT_EQ(test::ApplyDiffDelta(c.base, *delta, int64_t{1} << 30, 7), c.target);
  }
}

TEST(MakeDiffDelta, OverCodeThatMovedItBeatsTheZstdForm) {
  const std::string older = CodeLike(100000, 7);
  // The older version has 800000 bytes; this one has 16 more, placed after the first 400000. Calls
  // across that point get other offsets, while calls within one side keep theirs.
  const std::string newer = CodeLike(100000, 7, 50000, 16);
  ASSERT_NE(older, newer);
  const std::optional<std::string> delta = Make(older, newer);
  ASSERT_TRUE(delta);
  EXPECT_EQ(test::ApplyDiffDelta(older, *delta, int64_t{1} << 30), newer);
  const std::string zstd = test::MakeDeltaOf(older, newer, 3);
  // The delta must be more than a quarter smaller, checked in whole numbers: against a zstd form
  // of 1000 bytes it may have 749 but not 750.
  EXPECT_LT(delta->size() * 4, zstd.size() * 3)
      << "difference " << delta->size() << ", zstd " << zstd.size();
}

TEST(MakeDiffDelta, ItGivesUpOnceTheDeltaCannotPay) {
  const std::string base = test::RandomBytes(200000, 3);
  const std::string other = test::RandomBytes(200000, 4);
  EXPECT_FALSE(Make(base, other, 50000)) << "new content costs about its size";
  // The same limit leaves ample room when nothing changed, so the refusal above comes from the
  // content and not from the limit alone.
  EXPECT_TRUE(Make(base, base, 50000));
}

}  // namespace
}  // namespace quor
