/*
 * Checks that on POSIX disks published names are code page 1251 bytes, first through PublishedName
 * alone, then through a full build that writes an archive and a second one that removes it.
 */
#include "pack/published_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sample_client.h"

namespace quor {
namespace {
namespace fs = std::filesystem;

// "данные" and "Карта мира" in code page 1251.
constexpr char kData1251[] = "\xE4\xE0\xED\xED\xFB\xE5";
constexpr char kMap1251[] = "\xCA\xE0\xF0\xF2\xE0 \xEC\xE8\xF0\xE0";

TEST(PublishedName, PosixDisksHoldTheCodePage1251BytesTheUpdaterAsksFor) {
  struct TCase {
    std::string name;
    std::string published;
  };
  // The last literal is split after \xB9 because a hex escape takes in every hex digit that
  // follows, and the 1 would become part of it.
  const TCase kCases[] = {
      {"system\\game.exe", "system\\game.exe"},
      {"данные\\Карта мира.dat", std::string(kData1251) + "\\" + kMap1251 + ".dat"},
      {"Ёж №1.txt",
       "\xA8\xE6 \xB9"
       "1.txt"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PublishedName(c.name), c.published);
  }
}

TEST(BuildPack, CyrillicArchivesAndTheirFoldersCarryCodePage1251Names) {
  test::TSampleClient client;
  client.Build();
  const fs::path www = client.Temp().Path() / "www";
  const fs::path archive = www / kData1251 / (std::string(kMap1251) + ".dat.lzma");
  ASSERT_TRUE(fs::is_regular_file(archive));
  EXPECT_EQ(test::UnpackLzma(test::ReadFileBytes(archive.string())),
            client.Files().at("данные\\Карта мира.dat"));
  EXPECT_FALSE(fs::exists(www / "данные"));

  client.Remove("данные\\Карта мира.dat");
  const TPackBuildResult result = client.Build();
  // The result names the file as the client has it, in UTF-8; only the disk carries the 1251 form,
  // and the emptied folder goes with its last archive.
  EXPECT_EQ(result.Removed, std::vector<std::string>{"данные\\Карта мира.dat"});
  EXPECT_FALSE(fs::exists(www / kData1251));
}

}  // namespace
}  // namespace quor
