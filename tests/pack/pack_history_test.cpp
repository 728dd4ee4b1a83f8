/*
 * Checks a store that keeps archives of file versions in a folder of its own, each under a key
 * made of the content's checksum and size. The tests write an archive into a temporary folder,
 * hand its path to Add and ask Load for the unpacked bytes. Load answers nullopt for a version
 * that was not taken in, and also for one whose archive does not yield the content its key
 * describes. What Prune and Drop do is judged by what Load still gives and by what is left on
 * disk.
 */
#include "pack/pack_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/lzma_encoder.h"
#include "sample_client.h"
#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {
namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The key describes the unpacked content, not the archive: for "two" it is the checksum of those
// three bytes and the size 3.
TVersionKey KeyOf(const std::string& content) {
  return {test::ZlibCrc(content), static_cast<int64_t>(content.size())};
}

// `name` below the temporary folder, which is the trusted one.
TContainedPath In(const test::TTempDir& temp, const std::string& name) {
  return {FromFsPath(temp.Path()) + kPathDelim, name};
}

// A published archive of `content` in the temporary folder; returns its path.
TContainedPath Publish(const test::TTempDir& temp, const std::string& name,
                       const std::string& content) {
  temp.WriteFile(name, EncodeLzmaArchive(content, 0));
  return In(temp, name);
}

TEST(PackHistory, GivesBackWhatItTookInAsLongAsTheArchiveHoldsIt) {
  const test::TTempDir temp;
  const TPackHistory history(In(temp, "history"));
  // Both versions have 50000 bytes, so their keys can differ in the checksum alone.
  const std::string first = test::MixedBytes(50000, 1);
  const std::string second = test::MixedBytes(50000, 2);
  history.Add(KeyOf(first), Publish(temp, "a.lzma", first));
  // The archive is replaced as a build replaces it, by rename: the kept version stays.
  const TContainedPath replacement = Publish(temp, "b.lzma", second);
  // A rename gives the name to another file and leaves the old file's bytes alone. Writing into
  // a.lzma in place would change them for whatever else shares that file.
  fs::rename(ToFsPath(replacement.Full()), temp.Path() / "a.lzma");
  history.Add(KeyOf(second), In(temp, "a.lzma"));

  EXPECT_EQ(history.Load(KeyOf(first)), Bytes(first));
  EXPECT_EQ(history.Load(KeyOf(second)), Bytes(second));
  EXPECT_EQ(history.Load(KeyOf("never kept")), std::nullopt);
}

TEST(PackHistory, AVersionWhoseArchiveDoesNotGiveItIsNotGivenBack) {
  // Each case puts a file under the name of the version `first`.
  struct TCase {
    const char* what;
    std::string (*archive)(const std::string& first);
  };
  const TCase kCases[] = {
      {"damaged data",
       [](const std::string& first) {
         std::string archive = EncodeLzmaArchive(first, 0);
         // Flips a single bit in the middle of the archive, whose length stays the same.
         archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x10);
         return archive;
       }},
      {"another content of the same size",
       [](const std::string& first) {
         // The size agrees with the key here, so only the checksum can tell this content apart.
         return EncodeLzmaArchive(std::string(first.size(), 'x'), 0);
       }},
      {"the content one byte short",
       [](const std::string& first) { return EncodeLzmaArchive(first.substr(1), 0); }},
      {"the content and one more byte",
       [](const std::string& first) { return EncodeLzmaArchive(first + "x", 0); }},
      {"not an archive", [](const std::string&) { return std::string("plain text"); }},
  };
  const std::string first = test::MixedBytes(50000, 1);
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const test::TTempDir temp;
    const TPackHistory history(In(temp, "history"));
    temp.WriteFile("a.lzma", c.archive(first));
    // The key is that of `first`, whatever the archive holds.
    history.Add(KeyOf(first), In(temp, "a.lzma"));
    EXPECT_EQ(history.Load(KeyOf(first)), std::nullopt);
  }
}

TEST(PackHistory, PruneKeepsOnlyTheVersionsNamed) {
  const test::TTempDir temp;
  const TPackHistory history(In(temp, "history"));
  const std::vector<std::string> contents = {"one", "two", "three"};
  for (const std::string& content : contents)
    history.Add(KeyOf(content), Publish(temp, content + ".lzma", content));
  // A stray file that belongs to no version; Prune has to clear it away too.
  temp.WriteFile("history/left-over.copy", "x");

  history.Prune({KeyOf("two")});

  EXPECT_EQ(history.Load(KeyOf("one")), std::nullopt);
  EXPECT_EQ(history.Load(KeyOf("two")), Bytes("two"));
  EXPECT_EQ(history.Load(KeyOf("three")), std::nullopt);
  // Load cannot show whether the stray file is gone, so the files are counted: the one left is the
  // archive of "two".
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(temp.Path() / "history")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  // Drop takes the folder away together with the version still in it.
  history.Drop();
  EXPECT_FALSE(fs::exists(temp.Path() / "history"));
}

}  // namespace
}  // namespace quor
