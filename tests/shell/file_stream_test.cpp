/*
 * Checks file streams against real files in a temporary folder and a memory stream on its own. The
 * file tests open a path in one of three modes, move bytes through the stream, and read the file
 * back by its path after the stream's block has closed it. They also fix which modes may hold one
 * file at the same time, and that errors name the path.
 */
#include "shell/file_stream.h"

#include <gtest/gtest.h>

#include "shell/file_error.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using test::TTempDir;

TEST(FileStream, CreatesReadsWritesSeeksAndResizes) {
  TTempDir dir;
  const std::string path = dir.WriteFile("data.bin", "old contents");
  {
    TFileStream file(path, TFileMode::CreateDenyWrite);
    EXPECT_EQ(file.Size(), 0);
    file.Write("hello world", 11);
    file.Seek(6);
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    file.SetSize(5);
    // The read ran from 6 to the end at 11. Cutting the file to 5 bytes leaves the position there,
    // now past the end.
    EXPECT_EQ(file.Position(), 11);
    EXPECT_EQ(file.Size(), 5);
    file.Flush();
  }
  EXPECT_EQ(test::ReadFileBytes(path), "hello");
  TFileStream reader(path, TFileMode::ReadDenyWrite);
  char buffer[8];
  // Five bytes are left and six are asked for: Read would return a short count, ReadExact throws.
  EXPECT_THROW(reader.ReadExact(buffer, 6), std::runtime_error);
}

TEST(FileStream, SharingFollowsDenyWriteRules) {
  TTempDir dir;
  const std::string path = dir.WriteFile("shared.bin", "abc");
  {
    TFileStream reader(path, TFileMode::ReadDenyWrite);
    TFileStream second_reader(path, TFileMode::ReadDenyWrite);  // readers share
    EXPECT_THROW(TFileStream(path, TFileMode::ReadWriteDenyWrite), std::runtime_error);
    EXPECT_THROW(TFileStream(path, TFileMode::CreateDenyWrite), std::runtime_error);
  }
  EXPECT_EQ(test::ReadFileBytes(path), "abc");  // the refused create did not empty it
  {
    TFileStream writer(path, TFileMode::ReadWriteDenyWrite);
    EXPECT_THROW(TFileStream(path, TFileMode::ReadDenyWrite), std::runtime_error);
  }
  // Opens without a throw only because the writer's block has ended and given up its hold on the
  // file.
  TFileStream reader(path, TFileMode::ReadDenyWrite);
}

// One flush for the files of a whole file system: done where the program may (natively),
// refused naming the file where it may not (Windows without administrator rights), never
// passed over as if it were done.
TEST(FileStream, FlushesItsWholeFileSystemOnlyWhereItCan) {
  TTempDir dir;
  const std::string path = dir.WriteFile("written.bin", "abc");
  TFileStream file(path, TFileMode::ReadWriteDenyWrite);
  file.Write("def", 3);
  if (TFileStream::CanFlushFileSystem()) {
    file.FlushFileSystem();
    EXPECT_EQ(test::ReadFileBytes(path), "def");
    return;
  }
  try {
    file.FlushFileSystem();
    FAIL() << "claimed to flush what it cannot";
  } catch (const TFileError& error) {
    // Only TFileError is caught above, so an error of another type fails the test as well.
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

TEST(FileStream, MissingFileErrorNamesThePath) {
  TTempDir dir;
  const std::string path = dir.File("absent.bin");
  try {
    TFileStream file(path, TFileMode::ReadDenyWrite);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

TEST(MemoryStream, ReadAllAndWritePastTheEnd) {
  TMemoryStream stream("abc");
  stream.Seek(5);
  // Writing at 5 in a stream of 3 bytes fills places 3 and 4 with zeros and puts z at 5, which
  // makes the size 6.
  stream.Write("z", 1);
  EXPECT_EQ(stream.Size(), 6);
  // The length is given because the zeros inside the literal would otherwise end the string after
  // "abc".
  EXPECT_EQ(stream.ReadAll(), std::string("abc\0\0z", 6));
}

}  // namespace
}  // namespace quor
