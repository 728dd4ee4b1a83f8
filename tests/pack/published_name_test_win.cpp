/*
 * On Windows PublishedName must return the Unicode name unchanged, unlike the code page 1251 form
 * used on POSIX disks.
 */
#include "pack/published_name.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

TEST(PublishedName, WindowsDisksKeepTheUnicodeName) {
  for (const std::string name : {"system\\game.exe", "данные\\Карта мира.dat", "Ёж №1.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PublishedName(name), name);
  }
}

}  // namespace
}  // namespace quor
