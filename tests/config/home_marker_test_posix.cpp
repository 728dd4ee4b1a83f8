#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/home_marker.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Someone who could not write the folder cannot have made the file in it: a marker that
// belongs to another user, or that is a link to one that reads well, is none.
TEST(HomeMarkerPosix, AMarkerOfAnotherUserOrThroughALinkCountsAsNone) {
  const test::TTempDir dir;
  const std::string folder = FromFsPath(dir.Path());
  const fs::path marker = dir.Path() / kHomeMarkerName;
  ASSERT_TRUE(THomeMarker::Note(folder, "key", "abc"));
  ASSERT_TRUE(THomeMarker::Read(folder).Names("key"));

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(THomeMarker::Read(folder).Names("key"));
    ASSERT_EQ(::chown(marker.c_str(), 0, 0), 0);
    EXPECT_TRUE(THomeMarker::Read(folder).Names("key"));
  }

  const test::TTempDir elsewhere;
  const fs::path target = elsewhere.Path() / "marker";
  fs::rename(marker, target);
  fs::create_symlink(target, marker);
  EXPECT_FALSE(THomeMarker::Read(folder).Names("key"));

  // Writing it replaces the link, and never writes through it (nor through one planted
  // under the name it writes first).
  const std::string kept = test::ReadFileBytes(FromFsPath(target));
  fs::create_symlink(target, dir.Path() / (std::string(kHomeMarkerName) + ".new"));
  ASSERT_TRUE(THomeMarker::Note(folder, "key", "def"));
  EXPECT_EQ(test::ReadFileBytes(FromFsPath(target)), kept);
  EXPECT_FALSE(fs::is_symlink(marker));
  EXPECT_EQ(THomeMarker::Read(folder).ListDigest("key"), "def");
}

}  // namespace
}  // namespace quor
