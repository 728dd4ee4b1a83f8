/*
 * Takes and releases named run locks within one process, and checks that any name, however odd,
 * becomes a usable key.
 */
#include "shell/run_lock.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor {
namespace {

TEST(RunLock, OneHolderAtATimeUntilItLetsGo) {
  auto first = std::make_unique<TRunLock>("uid:some-game");
  ASSERT_TRUE(first->Held());
  {
    const TRunLock second("UID:Some-Game");  // the same installation, in another case
    EXPECT_FALSE(second.Held());
    const TRunLock other("uid:another-game");
    EXPECT_TRUE(other.Held());
  }
  // Destroying the holder is what frees the name, so the next lock can get it.
  first.reset();
  const TRunLock again("uid:some-game");
  EXPECT_TRUE(again.Held());
}

TEST(RunLock, AnyNameMakesAValidKey) {
  const std::string long_path(5000, 'x');
  for (const std::string& name :
       {std::string("home:C:\\Games\\Velmora\\"), std::string("home:/a/b/"), long_path,
        std::string("\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0"), std::string()}) {
    // The key has one fixed length, so 5000 characters and an empty name both fit, and it has no
    // path separators or colons.
    const std::string key = RunLockKey(name);
    EXPECT_EQ(key.size(), RunLockKey("x").size());
    EXPECT_EQ(key.find_first_of("\\/:"), std::string::npos) << key;
    const TRunLock lock(name);
    EXPECT_TRUE(lock.Held());
  }
}

}  // namespace
}  // namespace quor
