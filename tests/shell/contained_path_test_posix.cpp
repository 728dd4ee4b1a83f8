// Links planted below a trusted folder, as someone with fewer rights than the updater
// could plant them in the installation folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "shell/contained_path.h"
#include "shell/file_error.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Each test starts with three links leading out of dir: folder-link to the whole of elsewhere,
// file-link to victim.dat, and nested-link, one level down in a real folder, to sub. Attempts are
// made through dir, and ExpectElsewhereUntouched then compares both files and the number of
// entries.
class PlantedLinks : public ::testing::Test {
 protected:
  TTempDir dir;        // the trusted folder
  TTempDir elsewhere;  // what the links lead to; nothing may change there
  const std::string root = FromFsPath(dir.Path()) + kPathDelim;

  void SetUp() override {
    elsewhere.WriteFile("victim.dat", "precious");
    elsewhere.WriteFile("sub/inner.dat", "inner");
    fs::create_directory_symlink(elsewhere.Path(), dir.Path() / "folder-link");
    fs::create_symlink(elsewhere.Path() / "victim.dat", dir.Path() / "file-link");
    fs::create_directories(dir.Path() / "real");
    fs::create_directory_symlink(elsewhere.Path() / "sub", dir.Path() / "real" / "nested-link");
  }
  TContainedPath At(const std::string& relative) const { return {root, relative}; }
  // Everything outside is as it was.
  void ExpectElsewhereUntouched() const {
    EXPECT_EQ(test::ReadFileBytes(elsewhere.File("victim.dat")), "precious");
    EXPECT_EQ(test::ReadFileBytes(elsewhere.File("sub/inner.dat")), "inner");
    size_t entries = 0;
    // The iterator counts folders as well as files, so anything created or removed outside changes
    // the total even when both known files kept their bytes.
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(elsewhere.Path()))
      ++entries;
    EXPECT_EQ(entries, 3u);  // victim.dat, sub, sub/inner.dat
  }
};

TEST_F(PlantedLinks, NothingIsReadOrWrittenThroughALink) {
  struct TCase {
    const char* name;
    // Held back as a function so that the constructor runs, and throws, inside EXPECT_THROW.
    std::function<void()> attempt;
  };
  const TCase refused[] = {
      {"create through a folder link",
       [&] { TFileStream(At("folder-link\\new.dat"), TFileMode::CreateExclusive); }},
      {"create through a nested folder link",
       [&] { TFileStream(At("real\\nested-link\\new.dat"), TFileMode::CreateExclusive); }},
      {"write an existing file through a link",
       [&] { TFileStream(At("folder-link\\victim.dat"), TFileMode::ReadWriteExclusive); }},
      {"write a file link", [&] { TFileStream(At("file-link"), TFileMode::ReadWriteExclusive); }},
      {"read through a folder link",
       [&] { TFileStream(At("folder-link\\victim.dat"), TFileMode::ReadDenyWrite); }},
      {"read a file link", [&] { TFileStream(At("file-link"), TFileMode::ReadDenyWrite); }},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.attempt(), TUnsafePathError);
  }
  // Creating finds the name taken, as by any file.
  EXPECT_THROW(TFileStream(At("file-link"), TFileMode::CreateExclusive), TFileError);
  // The calls that return bool report the refusal as false. The file victim.dat does exist behind
  // the link, so a removal or rename that followed it would find something to work on.
  EXPECT_FALSE(RemoveFile(At("folder-link\\victim.dat")));
  EXPECT_FALSE(RenameFileNoReplace(At("folder-link\\victim.dat"), At("stolen.dat")));
  dir.WriteFile("mine.dat", "mine");
  // Here the source is a plain file in dir, which leaves the link on the target's side as the
  // reason to fail.
  EXPECT_FALSE(RenameFileNoReplace(At("mine.dat"), At("folder-link\\mine.dat")));
  EXPECT_FALSE(CreateFolders(At("folder-link\\made")));
  EXPECT_FALSE(CreateFolders(At("real\\nested-link\\made")));
  EXPECT_FALSE(RemoveEmptyFolder(At("real\\nested-link")));
  EXPECT_FALSE(FlushFileToDisk(At("file-link")));
  EXPECT_TRUE(RunsThroughLink(At("folder-link\\victim.dat")));
  // Neither x nor y.dat exists behind the link; the link ahead of them settles the answer.
  EXPECT_TRUE(RunsThroughLink(At("real\\nested-link\\x\\y.dat")));
  EXPECT_FALSE(RunsThroughLink(At("file-link")));  // a link in the last place is replaced
  ExpectElsewhereUntouched();
}

TEST_F(PlantedLinks, ALinkInTheLastPlaceIsRenamedOrDeletedItself) {
  EXPECT_TRUE(RenameFileNoReplace(At("file-link"), At("moved-link")));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "moved-link"));
  EXPECT_TRUE(RemoveFile(At("moved-link")));
  // symlink_status asks about the name itself, where a plain exists would follow a link and answer
  // for its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "moved-link")));
  ExpectElsewhereUntouched();
}

TEST_F(PlantedLinks, AHardLinkIsNotOpenedForWriting) {
  // A hard link is a second name of the same file, with nothing in the path to show it: writing to
  // hard.dat would change victim.dat. link() fails between file systems, so the test stops here if
  // the two folders lie on different ones.
  ASSERT_EQ(::link(elsewhere.File("victim.dat").c_str(), dir.File("hard.dat").c_str()), 0)
      << "hard links across these folders are needed for this test";
  EXPECT_THROW(TFileStream(At("hard.dat"), TFileMode::ReadWriteExclusive), TUnsafePathError);
  ExpectElsewhereUntouched();
}

// Opening a pipe for reading normally blocks until someone opens it for writing. The attempt
// therefore runs in its own thread, and this one watches it with a time limit.
TEST_F(PlantedLinks, APipeInAFilesPlaceIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(dir.File("pipe.dat").c_str(), 0600), 0);
  std::atomic<bool> refused{false};
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    // An exception that left the thread's function would end the whole test program, so other
    // errors are swallowed and show up as refused staying false.
    try {
      TFileStream file(At("pipe.dat"), TFileMode::ReadDenyWrite);
    } catch (const TUnsafePathError&) {
      refused = true;
    } catch (...) {
    }
    // Set last, after refused, so whoever sees ended also sees the final result.
    ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ended) {
    // An opening that waits for a writer: give it one so the thread can end.
    const int writer = ::open(dir.File("pipe.dat").c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK the opening fails at once when nobody is reading the pipe, so this thread
    // cannot get stuck in its turn, and there is then nothing to close.
    if (writer >= 0) ::close(writer);
  }
  // Must come before the thread object goes out of scope, as destroying one that is still joinable
  // terminates the program.
  reader.join();
  EXPECT_TRUE(refused);
}

TEST_F(PlantedLinks, LooksSeeTheLinkNotItsTarget) {
  // The size is -1 although victim.dat, behind the link, holds 8 bytes.
  const TFileSizeAndDate look = GetFileSizeAndDosDate(dir.File("file-link"));
  EXPECT_TRUE(look.NotPlain);
  EXPECT_EQ(look.Size, -1);
  EXPECT_FALSE(GetFileSizeAndDosDate(dir.File("real")).NotPlain);  // a folder: no file there
  EXPECT_FALSE(GetFileSizeAndDosDate(elsewhere.File("victim.dat")).NotPlain);
}

}  // namespace
}  // namespace quor
