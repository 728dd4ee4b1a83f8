/*
 * Checks on POSIX systems that a private key file stays with its owner. CreateKeyFile must make a
 * file of mode 0600 under differing umasks and must not follow a link at the name. ReadKeyFile
 * must refuse a key that others may read or write, that is reached through a link or that another
 * user owns, and its message must give the reason.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "pack/key_file.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::TTempDir;

// Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file type, so
// the result can be compared with 0600 directly.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  return info.st_mode & 07777;
}

TEST(KeyFile, KeygenMakesTheFileReadableByItsOwnerOnlyWhateverTheUmask) {
  const TTempDir temp;
  // The mask 0277 would cut a requested 0600 down to 0400, so a mode given only at creation is not
  // enough.
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const std::string path = temp.File("key-" + std::to_string(mask));
    // The umask belongs to the whole process, so it is put back on both ways out, or later files
    // and tests would run under it.
    const mode_t previous = ::umask(mask);
    try {
      CreateKeyFile(path);
    } catch (...) {
      ::umask(previous);
      throw;
    }
    ::umask(previous);
    EXPECT_EQ(ModeOf(path), mode_t{0600});
  }
}

TEST(KeyFile, KeygenDoesNotWriteThroughALinkAtTheName) {
  const TTempDir temp;
  const std::string target = temp.File("elsewhere.key");
  const std::string link = temp.File("operator.key");
  // The link's target does not exist, so a plain create through the link would make it.
  fs::create_symlink(ToFsPath(target), ToFsPath(link));
  EXPECT_THROW(CreateKeyFile(link), std::runtime_error);
  EXPECT_FALSE(fs::exists(ToFsPath(target)));
}

TEST(KeyFile, RefusesAKeyOthersMayReadAndSaysHowToFixIt) {
  const TTempDir temp;
  const std::string path = temp.File("operator.key");
  CreateKeyFile(path);
  // Each mode adds a single right to 0600: read or write, for the group or for all others.
  for (const mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{0620}, mode_t{0602}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    try {
      ReadKeyFile(path);
      ADD_FAILURE() << "the key was read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("chmod 600"), std::string::npos) << error.what();
    }
  }
  // The same file is accepted once the mode is right, so nothing but the mode caused the refusals.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_NO_THROW(ReadKeyFile(path));
}

TEST(KeyFile, RefusesAKeyReadThroughALinkOrOwnedByAnotherUser) {
  const TTempDir temp;
  const std::string path = temp.File("operator.key");
  CreateKeyFile(path);
  ASSERT_NO_THROW(ReadKeyFile(path));
  struct TCase {
    const char* name;
    std::string (*prepare)(const std::string& key);  // the path to read; empty: cannot be made
    const char* expected;
  };
  // The cases share one key file and the last gives it away, so the link case has to come before
  // it.
  const TCase kCases[] = {
      {"a link to the key",
       [](const std::string& key) {
         const std::string link = key + ".link";
         fs::create_symlink(ToFsPath(key), ToFsPath(link));
         return link;
       },
       "is a symbolic link"},
      // 65534 is "nobody" on Debian; only the superuser can give a file away.
      {"the key of another user",
       [](const std::string& key) {
         // A group of -1 leaves the group as it is, so only the owner changes.
         return ::chown(key.c_str(), 65534, static_cast<gid_t>(-1)) == 0 ? key : std::string();
       },
       "belongs to another user"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string read = c.prepare(path);
    if (read.empty()) {
      std::cout << "skipped: " << c.name << " (cannot be made by this user)\n";
      continue;
    }
    // The mode is still right, so the refusal below can only come from the link or the owner.
    ASSERT_EQ(ModeOf(path), mode_t{0600});
    try {
      ReadKeyFile(read);
      ADD_FAILURE() << "the key was read";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + read + "\" " + c.expected), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace quor
