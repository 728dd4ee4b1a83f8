#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/registry.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

constexpr RegRoot kRoot = RegRoot::CurrentUser;

// The one key file of the sandbox's store.
fs::path KeyFile() {
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(std::getenv("XDG_CONFIG_HOME"))) {
    if (entry.path().filename() == ".key-values") return entry.path();
  }
  return {};
}

std::vector<std::string> ReadNames(const std::string& key) {
  std::vector<TRegString> read;
  EXPECT_TRUE(ReadRegStrings(kRoot, key, read));
  std::vector<std::string> names;
  for (const TRegString& value : read) names.push_back(value.Name);
  return names;
}

// The key file is read in pieces: values across a piece's end, one larger than a piece,
// and a file damaged in the middle of a value or in a length, which shows the values
// before the damage and asks for no memory beyond the file.
TEST(SettingsStoreFile, ValuesAcrossPiecesAndDamagedFilesReadUpToTheDamage) {
  const test::TRegistrySandbox sandbox;
  const std::string key = sandbox.Base() + "Pieces";
  const std::string large(300000, 'L');
  std::vector<TRegString> written;
  for (int i = 0; i < 6000; ++i) written.push_back({"v" + std::to_string(i), std::to_string(i)});
  written.push_back({"large", large});
  written.push_back({"last", "end"});
  ASSERT_TRUE(WriteRegStrings(kRoot, key, written));

  std::vector<TRegString> read;
  ASSERT_TRUE(ReadRegStrings(kRoot, key, read));
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].Name, written[i].Name);
    EXPECT_EQ(read[i].Text, written[i].Text);
  }

  const fs::path file = KeyFile();
  ASSERT_FALSE(file.empty());
  const std::string bytes = test::ReadFileBytes(file.string());
  const size_t large_at = bytes.find(large);
  ASSERT_NE(large_at, std::string::npos);
  const auto rewrite = [&](const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  };

  // Cut inside the large value: the 6,000 values before it remain.
  rewrite(bytes.substr(0, large_at + 1000));
  std::vector<std::string> names = ReadNames(key);
  ASSERT_EQ(names.size(), 6000u);
  EXPECT_EQ(names.back(), "v5999");

  // The large value's data length made enormous: the same.
  std::string damaged = bytes;
  const size_t data_length_at = large_at - 5 - 4;  // before its name "large"
  damaged.replace(data_length_at, 4, std::string(4, '\xff'));
  rewrite(damaged);
  names = ReadNames(key);
  ASSERT_EQ(names.size(), 6000u);

  // A file that is not a key file shows nothing.
  rewrite("not a key file");
  EXPECT_TRUE(ReadNames(key).empty());
}

}  // namespace
}  // namespace quor
