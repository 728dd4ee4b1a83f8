// Deltas and the zstd program's --patch-from: each applies what the other makes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codec/zstd_delta.h"
#include "support/delta_apply.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace quor {
namespace {

// The shell returns a non-zero status when it cannot find the program, so a missing zstd and a
// failing one both read as absent.
bool HaveZstdProgram() {
  return std::system("zstd --version >/dev/null 2>&1") == 0;
}

// -f lets zstd overwrite an existing output without asking. Its messages are discarded, so the
// exit status is the only sign of failure.
int Zstd(const std::string& arguments) {
  return std::system(("zstd -q -f " + arguments + " >/dev/null 2>&1").c_str());
}

// Keeps spaces and other shell characters in a path literal; the path itself must hold no single
// quote.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

TEST(ZstdDeltaProgram, EachAppliesWhatTheOtherMakes) {
  if (!HaveZstdProgram()) GTEST_SKIP() << "no zstd program (scripts/setup installs it)";
  test::TTempDir dir;
  // Large enough that zstd's own choices (long-distance matching, the window) come into it.
  std::string base = test::RandomBytes(3 << 20, 21);
  // The target differs in two ways: 5000 bytes replaced in the middle, and 23 inserted at 100000,
  // which shift everything after them so that matches no longer lie at equal offsets.
  std::string target = base;
  target.replace(target.size() / 2, 5000, test::RandomBytes(5000, 22));
  target.insert(100000, "inserted near the start");
  const std::string base_path = dir.WriteFile("base", base);
  const std::string target_path = dir.WriteFile("target", target);

  {
    SCOPED_TRACE("ours, applied by zstd -d --patch-from");
    const std::string delta_path = dir.WriteFile("ours.delta", test::MakeDeltaOf(base, target));
    ASSERT_EQ(Zstd("-d --patch-from=" + Quoted(base_path) + " " + Quoted(delta_path) + " -o " +
                   Quoted(dir.File("ours.out"))),
              0);
    EXPECT_TRUE(test::ReadFileBytes(dir.File("ours.out")) == target);
  }
  {
    SCOPED_TRACE("zstd --patch-from's, applied by ours");
    ASSERT_EQ(Zstd("--patch-from=" + Quoted(base_path) + " " + Quoted(target_path) + " -o " +
                   Quoted(dir.File("theirs.delta"))),
              0);
    const std::string delta = test::ReadFileBytes(dir.File("theirs.delta"));
    // The 3 MiB are random and hardly compress, so a delta this small shows that the program did
    // use the base.
    EXPECT_LT(delta.size(), 100000u);
    std::string result;
    ASSERT_NO_THROW(result = test::ApplyDeltaInPieces(base, delta, kDefaultDeltaMaxBytes));
    EXPECT_TRUE(result == target);
  }
}

}  // namespace
}  // namespace quor
