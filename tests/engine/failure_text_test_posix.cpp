/*
 * Checks that errno values reach the player as words, both straight from FileCause and through
 * DownloadCause when a download fails on a local file.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/failure_text.h"

namespace quor {
namespace {

TEST(FailureText, AFilesSystemErrorIsToldAsWhatItMeans) {
  const auto cause = [](int code, TLanguage language) {
    return FileCause({TFileFault::Failed, code}, "/games/velmora/data/a.pak", language);
  };
  EXPECT_EQ(cause(ENOSPC, TLanguage::Ru), "на диске нет места");
  EXPECT_EQ(cause(ENOSPC, TLanguage::En), "the disk is full");
  EXPECT_EQ(cause(EACCES, TLanguage::Ru), "нет доступа");
  EXPECT_EQ(cause(ETXTBSY, TLanguage::En), "the file is held by another program");
  // EIO has no words of its own, so its number is told instead.
  EXPECT_EQ(cause(EIO, TLanguage::En), "error code " + std::to_string(EIO));
  // The system code counts only for Failed: with UnsafePath even ENOSPC gives no cause.
  EXPECT_EQ(FileCause({TFileFault::UnsafePath, ENOSPC}, "/x", TLanguage::En), "");
  TDownloadFailure full;
  full.Kind = TDownloadFault::LocalFile;
  full.SystemError = ENOSPC;
  EXPECT_EQ(DownloadCause(full, TLanguage::Ru), "на диске нет места");
}

}  // namespace
}  // namespace quor
