#include <sys/stat.h>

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

// A change to a few values of a key of thousands is appended (the values file stays as
// it is, and what is written is about the size of the change); the changes grow until
// they pass a share of the values, when the key is written whole once and they go. An
// append cut short by a killed writer is not read, and the next write puts its end right.
TEST(SettingsStoreFile, ChangesAreAppendedUntilTheKeyIsRewrittenWhole) {
  const test::TRegistrySandbox sandbox;
  const std::string key = sandbox.Base() + "Large";
  std::vector<TRegString> written;
  for (int i = 0; i < 6000; ++i)
    written.push_back({"v" + std::to_string(i), "value number " + std::to_string(i)});
  ASSERT_TRUE(WriteRegStrings(kRoot, key, written));
  const fs::path values = KeyFile();
  const fs::path changes = values.parent_path() / ".key-changes";
  const auto inode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const ino_t values_inode = inode(values);
  const uintmax_t values_size = fs::file_size(values);

  ASSERT_TRUE(ChangeRegStrings(kRoot, key, {{"v10", "changed"}, {"new", "added"}}, {"v20"}));
  EXPECT_EQ(inode(values), values_inode);
  EXPECT_EQ(fs::file_size(values), values_size);
  EXPECT_LT(fs::file_size(changes), 200u);
  const auto read = [&] {
    std::vector<TRegString> values_read;
    EXPECT_TRUE(ReadRegStrings(kRoot, key, values_read));
    return values_read;
  };
  std::vector<TRegString> now = read();
  ASSERT_EQ(now.size(), 6000u);
  // A changed value keeps its place; a new one comes last.
  EXPECT_EQ(now[10].Text, "changed");
  EXPECT_EQ(now[19].Name, "v19");
  EXPECT_EQ(now[20].Name, "v21");
  EXPECT_EQ(now.back().Name, "new");
  std::string text;
  EXPECT_FALSE(ReadRegString(kRoot, key + "\\v20", text));
  ASSERT_TRUE(ReadRegString(kRoot, key + "\\V10", text));
  EXPECT_EQ(text, "changed");

  // Cut inside the next append: only the values before it are there, and the next write
  // goes after the last whole record.
  const uintmax_t before = fs::file_size(changes);
  ASSERT_TRUE(ChangeRegStrings(kRoot, key, {{"v30", "cut short"}}, {}));
  fs::resize_file(changes, fs::file_size(changes) - 3);
  ASSERT_TRUE(ReadRegString(kRoot, key + "\\v30", text));
  EXPECT_EQ(text, "value number 30");
  ASSERT_TRUE(ChangeRegStrings(kRoot, key, {{"v31", "after the cut"}}, {}));
  ASSERT_TRUE(ReadRegString(kRoot, key + "\\v31", text));
  EXPECT_EQ(text, "after the cut");
  EXPECT_GT(fs::file_size(changes), before);

  // Enough changes, and the key is written whole: a new values file, no changes.
  for (int round = 0; inode(values) == values_inode && round < 1000; ++round)
    ASSERT_TRUE(ChangeRegStrings(kRoot, key,
                                 {{"v40", std::string(1000, 'x') + std::to_string(round)}}, {}));
  EXPECT_NE(inode(values), values_inode);
  EXPECT_FALSE(fs::exists(changes));
  now = read();
  ASSERT_EQ(now.size(), 6000u);
  EXPECT_EQ(now[10].Text, "changed");
  EXPECT_EQ(now[29].Text, "value number 30");
  EXPECT_EQ(now[30].Text, "after the cut");
  EXPECT_EQ(now[39].Text.substr(0, 1000), std::string(1000, 'x'));
}

}  // namespace
}  // namespace quor
