#include <gtest/gtest.h>

#include <string>

#include "shell/system_folders.h"

namespace quor {
namespace {

TEST(SystemFoldersPosix, TheSystemsOwnFoldersAndThoseHoldingOthersAreSystemFolders) {
  for (const char* folder :
       {"/", "/etc", "/etc/", "/etc/ssh", "/usr/bin", "/usr/lib/x86_64-linux-gnu", "/boot/grub",
        "/root", "/root/game", "/proc/self", "/var/lib/dpkg", "/home", "/home/", "/opt", "/usr",
        "/usr/local", "/tmp", "//etc"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(IsSystemFolder(folder));
  }
  for (const char* folder : {"/opt/game", "/home/player/Games/game", "/usr/local/games/game",
                             "/srv/games/x", "/tmp/game", "/mnt/disk/game"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(IsSystemFolder(folder));
  }
}

}  // namespace
}  // namespace quor
