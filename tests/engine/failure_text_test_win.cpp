#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/failure_text.h"
#include "shell/file_stream.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

TEST(FailureText, AFilesSystemErrorIsToldAsWhatItMeans) {
  const auto cause = [](DWORD code, TLanguage language) {
    return FileCause({TFileFault::Failed, static_cast<int>(code)}, "", language);
  };
  EXPECT_EQ(cause(ERROR_DISK_FULL, TLanguage::Ru), "на диске нет места");
  EXPECT_EQ(cause(ERROR_HANDLE_DISK_FULL, TLanguage::En), "the disk is full");
  EXPECT_EQ(cause(ERROR_ACCESS_DENIED, TLanguage::Ru), "нет доступа");
  EXPECT_EQ(cause(ERROR_CRC, TLanguage::En), "error code " + std::to_string(ERROR_CRC));
}

// The program that holds a file is named where the system can tell (the Restart Manager);
// where it cannot, the cause is still that another program holds it.
TEST(FailureText, AFileHeldByAnotherProgramSaysSo) {
  test::TTempDir dir;
  const std::string path = dir.WriteFile("held.dat", "held");
  const TFileStream holder(path, TFileMode::ReadWriteExclusive);
  const std::string cause =
      FileCause({TFileFault::Failed, ERROR_SHARING_VIOLATION}, path, TLanguage::En);
  EXPECT_TRUE(cause == "the file is held by another program" ||
              cause.rfind("the file is held by ", 0) == 0)
      << cause;
}

}  // namespace
}  // namespace quor
