/*
 * Runs whole builds of a small sample client in a temporary folder and checks what they publish:
 * the archives, the patch list, its signature and the build's own record. Most tests build once,
 * change something in the client, the published folder or the options, and build again, then
 * compare the result's lists of names with what should have happened. ExpectPublished then checks
 * the published files against the client's. Files are often dated back or ahead between builds,
 * because a rewrite within one clock step would not show in the date.
 */
#include "pack/pack_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "patch/patch_list.h"
#include "sample_client.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "support/file_setup.h"
#include "support/temp_dir.h"
#include "trust/file_signature.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TSampleClient;

// Keeps the order of the names left, since the results are compared as ordered lists.
std::vector<std::string> Without(std::vector<std::string> names,
                                 const std::set<std::string>& drop) {
  std::erase_if(names, [&](const std::string& name) { return drop.count(name) != 0; });
  return names;
}

// The published folder holds exactly the client's files: each archive unpacks to its
// file, and the patch list, read the way the updater reads it, lists each one with the
// file's size, CRC-32 and strong hash and the archive's CRC-32.
void ExpectPublished(const TSampleClient& client) {
  TPatchMap map;
  TMemoryStream document(ReadFileBytes(client.PatchListPath()));
  ReadPatchList(document, map);
  // Equal counts and a successful look-up of each client file together show that the list has no
  // entry too many.
  EXPECT_EQ(map.Count(), client.Files().size());
  for (const auto& [name, bytes] : client.Files()) {
    SCOPED_TRACE(name);
    const std::string archive = ReadFileBytes(client.ArchivePath(name));
    EXPECT_EQ(test::UnpackLzma(archive), bytes);
    // Ends only this helper for the missing name, before the pointer is used; the calling test
    // goes on.
    const TPatchItem* item = map.GetValue(name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->ArchiveName(), name + ".lzma");
    // There are two CRCs: the item's own is over the archive as downloaded, the one under Original
    // is over the unpacked file.
    EXPECT_EQ(item->Checksum, test::ZlibCrc(archive));
    EXPECT_EQ(item->Original.FileName, name);
    EXPECT_EQ(item->Original.Size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(item->Original.Checksum, test::ZlibCrc(bytes));
    EXPECT_EQ(item->StrongHash, HashBytes(bytes));
  }
}

std::string StatePath(const TSampleClient& client) {
  return client.Temp().File("www\\.quorpack\\state");
}

std::string SignaturePath(const TSampleClient& client) {
  return client.PatchListPath() + ".sig";
}

// Checks the list and its signature as they lie on disk, with `key` as the only accepted key and
// the present time. A lowest_serial of 0 lets every serial pass, for tests where the serial is not
// the question.
TSignatureCheck CheckListSignature(const TSampleClient& client, const TSecretKey& key,
                                   uint64_t lowest_serial) {
  return CheckSignature(ReadFileBytes(client.PatchListPath()), ReadFileBytes(SignaturePath(client)),
                        TSignedKind::PatchList, {key.PublicKey()}, lowest_serial, UnixNow());
}

// The position of each name's entry in the patch list document, in document order.
std::vector<std::string> ListedOrder(const std::string& document) {
  std::vector<std::string> names;
  const std::string marker = "filename=\"";
  // Searches the raw text, so the order is the document's own: filename="a.txt" gives a.txt. Names
  // are taken as written, with no XML escapes undone.
  for (size_t at = document.find(marker); at != std::string::npos;
       at = document.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    names.push_back(document.substr(start, document.find('"', start) - start));
  }
  return names;
}

TEST(BuildPack, FirstBuildPublishesEveryFileInPatchListOrder) {
  TSampleClient client;
  const TPackBuildResult result = client.Build();

  EXPECT_EQ(result.Files, test::kSampleNames.size());
  // Compared as a list, not as a set: the names must also come in the patch list's order.
  EXPECT_EQ(result.Compressed, test::kSampleNames);
  EXPECT_TRUE(result.Kept.empty());
  EXPECT_TRUE(result.Removed.empty());
  EXPECT_TRUE(result.PatchListWritten);
  int64_t total = 0;
  for (const auto& [name, bytes] : client.Files()) total += static_cast<int64_t>(bytes.size());
  EXPECT_EQ(result.TotalSize, total);
  // CompressedSize counts the unpacked sizes of the files that were compressed, not the sizes of
  // their archives. On a first build it therefore equals the total, and on an unchanged rebuild it
  // is 0.
  EXPECT_EQ(result.CompressedSize, total);
  ExpectPublished(client);
  EXPECT_EQ(ListedOrder(ReadFileBytes(client.PatchListPath())), test::kSampleNames);
}

TEST(BuildPack, ArchivesCarryTheUnpackedSizeInTheirHeader) {
  TSampleClient client;
  client.Build();
  for (const auto& [name, bytes] : client.Files()) {
    SCOPED_TRACE(name);
    const std::string archive = ReadFileBytes(client.ArchivePath(name));
    // An .lzma header has 13 bytes: one for the properties, four for the dictionary size and eight
    // for the unpacked size.
    ASSERT_GE(archive.size(), 13u);
    uint64_t size = 0;
    // The size is stored lowest byte first, so the loop goes from byte 7 down to 0. For 300,
    // stored as 2C 01 and six zeros, it reaches 1 and then 1 * 256 + 44.
    for (size_t i = 8; i-- > 0;) size = size << 8 | static_cast<uint8_t>(archive[5 + i]);
    EXPECT_EQ(size, bytes.size());
    // The properties byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
    EXPECT_EQ(static_cast<uint8_t>(archive[0]), 0x5D);  // lc 3, lp 0, pb 2
  }
}

TEST(BuildPack, UnchangedRebuildCompressesNothingAndLeavesEveryFileAlone) {
  TSampleClient client;
  client.Build();
  // Dated back, so any rewrite would show even within the file system's time resolution.
  test::AgeFile(client.PatchListPath(), 48);
  // The new dates must not make the build pack the archives again, as Compressed is expected to be
  // empty below.
  for (const std::string& name : test::kSampleNames) test::AgeFile(client.ArchivePath(name), 48);
  const std::string list = ReadFileBytes(client.PatchListPath());
  const auto list_time = test::ModTime(client.PatchListPath());
  std::vector<fs::file_time_type> archive_times;
  for (const std::string& name : test::kSampleNames)
    archive_times.push_back(test::ModTime(client.ArchivePath(name)));

  const TPackBuildResult result = client.Build();

  EXPECT_TRUE(result.Compressed.empty());
  EXPECT_EQ(result.Kept, test::kSampleNames);
  EXPECT_EQ(result.CompressedSize, 0);
  EXPECT_FALSE(result.PatchListWritten);
  // Not even the build's own record is written when nothing has changed.
  EXPECT_FALSE(result.StateWritten);
  EXPECT_EQ(ReadFileBytes(client.PatchListPath()), list);
  EXPECT_EQ(test::ModTime(client.PatchListPath()), list_time);
  for (size_t i = 0; i < test::kSampleNames.size(); ++i) {
    SCOPED_TRACE(test::kSampleNames[i]);
    EXPECT_EQ(test::ModTime(client.ArchivePath(test::kSampleNames[i])), archive_times[i]);
  }
  ExpectPublished(client);
}

TEST(BuildPack, RebuildCompressesOnlyWhatChanged) {
  struct TCase {
    const char* what;
    std::function<void(TSampleClient&)> change;
    // The names the second build must compress; it must keep all others.
    std::vector<std::string> compressed;
    // Tells whether the patch list must be rewritten: an archive can be made again while its list
    // entry stays the same.
    bool list_changes;
    // Runs before the first build, for a case that needs a known date in the record. Cases that
    // leave it out do nothing here.
    std::function<void(TSampleClient&)> before_first_build = [](TSampleClient&) {};
  };
  // Nanosecond counts within one and the same second, 0.1 s and 0.7 s into it. Dates compared in
  // whole seconds would look equal.
  constexpr int64_t kSecondBuilt = int64_t{1'700'000'000} * 1'000'000'000 + 100'000'000;
  constexpr int64_t kSecondEdited = kSecondBuilt + 600'000'000;
  const std::string cyrillic = "данные\\Карта мира.dat";
  // A new date alone makes the build compress a file again, but the same content gives the same
  // entry, so the list is not rewritten. The same holds for an archive that was damaged or
  // deleted.
  const TCase kCases[] = {
      {"content and size change",
       [](TSampleClient& c) { c.Write("readme.txt", "A new text of another length.\n"); },
       {"readme.txt"},
       true},
      {"same size, other content, later time",
       [](TSampleClient& c) {
         std::string bytes = c.Files().at("system\\game.exe");
         bytes[100] = static_cast<char>(bytes[100] ^ 0x55);
         // The size stays the same, so the date has to show the change. It is set an hour past the
         // old one, so that the difference does not hang on how fast the test runs.
         const auto time = test::ModTime(c.ClientPath("system\\game.exe"));
         c.Write("system\\game.exe", bytes);
         fs::last_write_time(ToFsPath(c.ClientPath("system\\game.exe")),
                             time + std::chrono::hours(1));
       },
       {"system\\game.exe"},
       true},
      {"same size, other content, within the same second",
       [](TSampleClient& c) {
         // Dated before the first build at 0.1 s past a second, after it at 0.7 s.
         std::string bytes = c.Files().at("readme.txt");
         bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
         c.Write("readme.txt", bytes);
         test::SetWriteTimeNanoseconds(c.ClientPath("readme.txt"), kSecondEdited);
       },
       {"readme.txt"},
       true,
       [](TSampleClient& c) {
         test::SetWriteTimeNanoseconds(c.ClientPath("readme.txt"), kSecondBuilt);
       }},
      {"only the time changes",
       [&](TSampleClient& c) { test::AgeFile(c.ClientPath(cyrillic), 5); },
       {cyrillic},
       false},
      {"archive damaged in the published folder",
       [](TSampleClient& c) {
         std::string archive = ReadFileBytes(c.ArchivePath("big\\archive.bin"));
         // Flips a single bit, so the archive keeps its size and a check of the size alone would
         // pass it over.
         archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 1);
         c.Temp().WriteFile("www\\big\\archive.bin.lzma", archive);
       },
       {"big\\archive.bin"},
       false},
      {"archive deleted from the published folder",
       [](TSampleClient& c) {
         std::filesystem::remove(ToFsPath(c.ArchivePath("system\\data\\level1.dat")));
       },
       {"system\\data\\level1.dat"},
       false},
      {"new file",
       [](TSampleClient& c) { c.Write("system\\new.dat", "fresh"); },
       {"system\\new.dat"},
       true},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TSampleClient client;
    c.before_first_build(client);
    client.Build();
    // Dated back after the first build and before the change, so an archive the second build
    // writes again cannot end up with the time noted below.
    for (const std::string& name : test::kSampleNames) test::AgeFile(client.ArchivePath(name), 48);
    c.change(client);
    std::map<std::string, fs::file_time_type> times;
    for (const std::string& name : test::kSampleNames) {
      // The case that deletes an archive leaves no time to note for it.
      if (fs::exists(ToFsPath(client.ArchivePath(name))))
        times[name] = test::ModTime(client.ArchivePath(name));
    }

    const TPackBuildResult result = client.Build();

    EXPECT_EQ(result.Compressed, c.compressed);
    // Names() is asked after the change, so a new file is counted too; it drops out again as one
    // of the compressed.
    EXPECT_EQ(result.Kept, Without(client.Names(), std::set<std::string>(c.compressed.begin(),
                                                                         c.compressed.end())));
    EXPECT_EQ(result.PatchListWritten, c.list_changes);
    ExpectPublished(client);
    for (const auto& [name, time] : times) {
      // A compressed file's archive is new and may have any date; only the kept ones must be
      // untouched.
      if (std::find(c.compressed.begin(), c.compressed.end(), name) != c.compressed.end()) continue;
      SCOPED_TRACE(name);
      EXPECT_EQ(test::ModTime(client.ArchivePath(name)), time);
    }
  }
}

TEST(BuildPack, ARewrittenPatchListOrSignatureIsDatedAtLeastASecondAfterTheOldOne) {
  // The updaters compare Last-Modified dates, which count whole seconds. The old file is
  // dated an hour ahead, so the rewrite surely falls into no later second by itself. A
  // signed build rewrites the signature even when the list stays as it was.
  struct TCase {
    const char* name;
    bool change_a_file;
    // Picks the file whose date is tested: the list itself or the signature beside it.
    std::string (*path)(const TSampleClient&);
  };
  const TCase kCases[] = {
      {"the list", true, [](const TSampleClient& c) { return c.PatchListPath(); }},
      {"the signature of an unchanged list", false, SignaturePath},
      {"the signature of a changed list", true, SignaturePath},
  };
  const TSecretKey key = TSecretKey::Generate();
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSampleClient client;
    TPackBuildOptions options = TSampleClient::QuickOptions();
    options.Key = &key;
    client.Build(options);
    const fs::path file = ToFsPath(c.path(client));
    // Cut to whole seconds, so that "one second later" below is an exact value.
    const auto ahead = std::chrono::floor<std::chrono::seconds>(
                           std::chrono::file_clock::to_sys(fs::last_write_time(file))) +
                       std::chrono::hours(1);
    fs::last_write_time(file, std::chrono::file_clock::from_sys(ahead));
    if (c.change_a_file) client.Write("readme.txt", "changed");

    const TPackBuildResult result = client.Build(options);

    EXPECT_EQ(result.PatchListWritten, c.change_a_file);
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    // Exactly one second later, not just any later date: a file dated 13:00:00 is followed by one
    // dated 13:00:01, though the clock still stands an hour earlier.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(written), ahead + std::chrono::seconds(1));
    ExpectPublished(client);
  }
}

TEST(BuildPack, VanishedFilesLoseTheirArchivesAndTheFoldersTheyEmptied) {
  TSampleClient client;
  client.Build();
  client.Remove("system\\data\\level1.dat");
  client.Remove("данные\\Карта мира.dat");

  const TPackBuildResult result = client.Build();

  // In patch list order, as the result is compared with its order.
  const std::vector<std::string> removed = {"system\\data\\level1.dat", "данные\\Карта мира.dat"};
  EXPECT_EQ(result.Removed, removed);
  EXPECT_TRUE(result.Compressed.empty());
  EXPECT_TRUE(result.PatchListWritten);
  for (const std::string& name : removed) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(ToFsPath(client.ArchivePath(name))));
  }
  // This folder held only the archive just removed, so it goes as well. Its parent www\system
  // still holds the archive of game.exe and must stay.
  EXPECT_FALSE(fs::exists(ToFsPath(client.Temp().File("www\\system\\data"))));
  EXPECT_FALSE(fs::exists(ToFsPath(client.Temp().File("www\\данные"))));
  EXPECT_TRUE(fs::is_directory(ToFsPath(client.Temp().File("www\\system"))));
  ExpectPublished(client);
}

TEST(BuildPack, EveryFileIsCompressedAgainWhenTheRecordCannotBeTrusted) {
  struct TCase {
    const char* what;
    std::function<void(TSampleClient&, TPackBuildOptions&)> change;
  };
  // The first three cases spoil the record, the last two leave it whole and change the options. In
  // each of them every file must be compressed again, and no archive may be deleted.
  const TCase kCases[] = {
      {"state deleted",
       [](TSampleClient& c, TPackBuildOptions&) {
         fs::remove(ToFsPath(c.Temp().File("www\\.quorpack\\state")));
       }},
      {"state damaged",
       [](TSampleClient& c, TPackBuildOptions&) {
         // The first two lines are well formed and only the last is not: one bad line must make
         // the whole record void, not just its own entry.
         c.Temp().WriteFile("www\\.quorpack\\state", "quorpack-state 1\npreset 6\nbroken\n");
       }},
      {"state of another format version",
       [](TSampleClient& c, TPackBuildOptions&) {
         std::string state = ReadFileBytes(c.Temp().File("www\\.quorpack\\state"));
         // The first " 3" before a line feed is expected to be the version in the heading. If
         // there is none, replace() throws, so the case cannot pass without having changed
         // anything.
         state.replace(state.find(" 3\n"), 3, " 4\n");
         c.Temp().WriteFile("www\\.quorpack\\state", state);
       }},
      {"other preset", [](TSampleClient&, TPackBuildOptions& o) { o.Preset = 1; }},
      {"forced", [](TSampleClient&, TPackBuildOptions& o) { o.Force = true; }},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TSampleClient client;
    client.Build();
    TPackBuildOptions options = TSampleClient::QuickOptions();
    c.change(client, options);

    const TPackBuildResult result = client.Build(options);

    EXPECT_EQ(result.Compressed, test::kSampleNames);
    EXPECT_TRUE(result.Kept.empty());
    EXPECT_TRUE(result.Removed.empty());
    ExpectPublished(client);
  }
}

TEST(BuildPack, ThreadCountDoesNotChangeTheResult) {
  TSampleClient client;
  std::string first_list;
  std::map<std::string, std::string> first_archives;
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    TPackBuildOptions options = TSampleClient::QuickOptions();
    options.Jobs = jobs;
    // Without force the second round would keep the archives of the first and compare them with
    // themselves.
    options.Force = true;
    client.Build(options);
    const std::string list = ReadFileBytes(client.PatchListPath());
    std::map<std::string, std::string> archives;
    for (const std::string& name : test::kSampleNames)
      archives[name] = ReadFileBytes(client.ArchivePath(name));
    // The first round, with one thread, sets the pattern; the round with four must match it byte
    // for byte, in the list and in every archive.
    if (first_list.empty()) {
      first_list = list;
      first_archives = archives;
    } else {
      EXPECT_EQ(list, first_list);
      EXPECT_EQ(archives, first_archives);
    }
  }
}

TEST(BuildPack, ProgressCountsEveryFileAndEveryByte) {
  TSampleClient client;
  // The second round finds an unchanged client: every file is still reported as done, but none as
  // packed, and the byte counts stay at 0.
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "rebuild" : "first build");
    std::vector<TPackProgress> reports;
    TPackBuildOptions options = TSampleClient::QuickOptions();
    // The vector has no lock, so this relies on the build never calling back from two threads at
    // once.
    options.OnProgress = [&](const TPackProgress& progress) { reports.push_back(progress); };
    const TPackBuildResult result = client.Build(options);

    std::set<std::string> done, packed;
    int64_t last_bytes = 0;
    for (const TPackProgress& report : reports) {
      EXPECT_EQ(report.FilesTotal, test::kSampleNames.size());
      // The byte count may stand still from one report to the next but must not fall.
      EXPECT_GE(report.BytesDone, last_bytes);
      last_bytes = report.BytesDone;
      if (report.Event != TPackProgress::TEvent::FileDone) continue;
      // insert() gives false for a name already there, so a file reported as done twice fails
      // here.
      EXPECT_TRUE(done.insert(report.Name).second) << report.Name;
      if (report.Packed) packed.insert(report.Name);
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().FilesDone, test::kSampleNames.size());
    EXPECT_EQ(reports.back().BytesDone, result.CompressedSize);
    EXPECT_EQ(reports.back().BytesTotal, result.CompressedSize);
    EXPECT_EQ(done.size(), test::kSampleNames.size());
    EXPECT_EQ(packed, std::set<std::string>(result.Compressed.begin(), result.Compressed.end()));
  }
}

TEST(BuildPack, EmptyFoldersAreListedAsSkipped) {
  TSampleClient client;
  // Makes two folders, but only the inner one is empty: "maps" holds a folder and is not listed
  // itself.
  fs::create_directories(ToFsPath(client.ClientPath("maps\\unused")));
  const TPackBuildResult result = client.Build();
  ASSERT_EQ(result.Skipped.size(), 1u);
  EXPECT_EQ(result.Skipped[0].Name, "maps\\unused");
  EXPECT_NE(result.Skipped[0].Reason.find("empty folder"), std::string::npos);
  EXPECT_EQ(result.Files, test::kSampleNames.size());
}

TEST(BuildPack, RefusesFolderArrangementsItCannotPublish) {
  struct TCase {
    const char* what;
    std::function<void(TSampleClient&, TPackBuildOptions&)> arrange;
    const char* message_part;
  };
  // The names of the list and its signature are written in mixed case on purpose: a clash must be
  // found whatever the case, as the published folder may not tell cases apart.
  const TCase kCases[] = {
      {"published folder inside the client folder",
       [](TSampleClient& c, TPackBuildOptions& o) { o.OutDir = c.ClientPath("www"); },
       "must not lie inside the client folder"},
      {"client folder missing",
       [](TSampleClient& c, TPackBuildOptions& o) { o.ClientDir = c.Temp().File("nowhere"); },
       "No such folder"},
      {"preset out of range", [](TSampleClient&, TPackBuildOptions& o) { o.Preset = 10; },
       "preset"},
      {"a client folder in the place of the patch list",
       [](TSampleClient& c, TPackBuildOptions&) { c.Write("PatchList.xml\\a.txt", "a"); },
       "PatchList.xml\\a.txt: its folder would take the place of the patch list"},
      {"a client folder in the place of the list's signature",
       [](TSampleClient& c, TPackBuildOptions&) { c.Write("patchlist.xml.SIG\\a.txt", "a"); },
       "patchlist.xml.SIG\\a.txt: its folder would take the place of the patch list's signature"},
      {"a client folder in the place of the packer's work folder",
       [](TSampleClient& c, TPackBuildOptions&) { c.Write(".quorpack\\x", "x"); },
       ".quorpack\\x: its folder would take the place of the packer's work folder"},
      {"an archive in the place of a client folder",
       [](TSampleClient& c, TPackBuildOptions&) {
         // The archive of the file "maps" would be called maps.lzma, the same name as the folder
         // that the archive of north.map needs.
         c.Write("maps", "a file");
         c.Write("maps.lzma\\north.map", "a map");
       },
       "maps: its archive would take the place of the folder maps.lzma"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TSampleClient client;
    TPackBuildOptions options = TSampleClient::QuickOptions();
    // Set before arrange() so that a case can replace either folder. BuildPack is then called
    // directly with these options.
    options.ClientDir = client.ClientDir();
    options.OutDir = client.OutDir();
    c.arrange(client, options);
    try {
      BuildPack(options);
      ADD_FAILURE() << "the build went through";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
    // The refusal has to come before the patch list is written.
    EXPECT_FALSE(fs::exists(ToFsPath(client.PatchListPath())));
  }
}

// Names the updater refuses, each tried where the host can hold it under exactly that name.
TEST(BuildPack, RefusesUnsafeNamesNamingTheFileAndTouchingNothing) {
  struct TCase {
    const char* name;
    const char* reason;
  };
  const TCase kCases[] = {
      {"con.txt", "reserved device name"},
      {"system\\aux", "reserved device name"},
      {"COM\u00B9.txt", "reserved device name"},
      {"a.", "ends with a dot or space"},
      {"docs\\b ", "ends with a dot or space"},
      {"ads:stream", "':'"},
      {"what?", "character '?'"},
      {"sharp#5.txt", "'#' would cut the download address short"},
      {"日本\\map.dat", "characters without a code page 1251 form"},
      {"Café.txt", "characters without a code page 1251 form"},
  };
  int tried = 0;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSampleClient client;
    client.Build();
    const std::string list = ReadFileBytes(client.PatchListPath());
    // Only names the host stores as given count: Windows drops a trailing dot or space
    // and opens a device instead of a file.
    const fs::path file = ToFsPath(client.ClientPath(c.name));
    // Set only when the folder's listing shows exactly the name asked for. A write that succeeds
    // proves nothing, as the host may have stored the file under another name.
    bool stored = false;
    std::error_code error;
    try {
      client.Write(c.name, "x");
      for (const auto& entry : fs::directory_iterator(file.parent_path(), error))
        stored = stored || entry.path().filename() == file.filename();
    } catch (const std::exception&) {
    }
    if (!stored) {
      // Takes away whatever the write did leave. The error code keeps a failure here from ending
      // the test.
      fs::remove(file, error);
      continue;
    }
    ++tried;
    try {
      client.Build();
      ADD_FAILURE() << "the build went through";
    } catch (const std::exception& refusal) {
      const std::string message = refusal.what();
      // The message must begin the complaint with the file's full name, followed by a colon.
      EXPECT_NE(message.find(std::string(c.name) + ": "), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    // The client was built before the bad name came in, so this shows that a refused build leaves
    // the earlier list as it was.
    EXPECT_EQ(ReadFileBytes(client.PatchListPath()), list);
    EXPECT_FALSE(fs::exists(ToFsPath(client.ArchivePath(c.name))));
  }
  // Without this the test would pass on a host where every case was skipped.
  EXPECT_GT(tried, 0) << "this host stores none of the names";
}

TEST(BuildPack, AVersionOneStateIsHashedFromTheFilesWithoutCompressingAgain) {
  TSampleClient client;
  client.Build();
  // The state as the version before hashes wrote it.
  std::string old_state = "quorpack-state 1\n";
  const std::string state = ReadFileBytes(StatePath(client));
  // Turns the present record into the old form line by line. The search starts behind the heading,
  // which is already replaced, and relies on every line ending in a line feed.
  for (size_t at = state.find('\n') + 1; at < state.size();) {
    const size_t end = state.find('\n', at);
    std::string line = state.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("publication ") || line.starts_with("|")) continue;
    // Cuts the last field off a file's line, so a|b|c becomes a|b. The preset line has no such
    // field, and erase() would throw on it.
    if (!line.starts_with("preset ")) line.erase(line.rfind('|'));
    old_state += line + '\n';
  }
  client.Temp().WriteFile("www\\.quorpack\\state", old_state);
  // Same size and time, other content: its hash must not be taken from the new content.
  std::string game = client.Files().at("system\\game.exe");
  // The first build's record is from the old content, and size and date will say that nothing has
  // changed; only the bytes can tell.
  game[10] = static_cast<char>(game[10] ^ 0x55);
  const auto time = test::ModTime(client.ClientPath("system\\game.exe"));
  client.Write("system\\game.exe", game);
  fs::last_write_time(ToFsPath(client.ClientPath("system\\game.exe")), time);

  const TPackBuildResult result = client.Build();

  EXPECT_EQ(result.Compressed, std::vector<std::string>{"system\\game.exe"});
  // The other files are kept although the old record has no hashes for them, and ExpectPublished
  // below still finds the right hash for each in the list.
  EXPECT_EQ(result.Kept, Without(test::kSampleNames, {"system\\game.exe"}));
  EXPECT_TRUE(result.StateWritten);
  // The build must also bring the record up to the present version.
  EXPECT_TRUE(ReadFileBytes(StatePath(client)).starts_with("quorpack-state 3\n"));
  ExpectPublished(client);
}

TEST(BuildPack, WithAKeyEveryBuildSignsTheListWithAGrowingSerial) {
  TSampleClient client;
  const TSecretKey key = TSecretKey::Generate();
  // The last serial lies ahead of the clock, as after several builds within one second.
  const uint64_t ahead = static_cast<uint64_t>(UnixNow()) + 1000;
  client.Temp().WriteFile("www\\.quorpack\\serial", std::to_string(ahead) + "\n");
  TPackBuildOptions options = TSampleClient::QuickOptions();
  options.Key = &key;

  const TPackBuildResult first = client.Build(options);
  ASSERT_TRUE(first.Signature);
  EXPECT_EQ(first.Signature->Serial, ahead + 1);
  // The lowest serial accepted is the signature's own, so an equal serial must still pass.
  EXPECT_EQ(CheckListSignature(client, key, ahead + 1).Verdict, TSignatureVerdict::Valid);
  ExpectPublished(client);

  // Unchanged, the list keeps its date but is signed again, here to expire at once.
  options.ExpiresDays = 0;
  const TPackBuildResult second = client.Build(options);
  EXPECT_FALSE(second.PatchListWritten);
  ASSERT_TRUE(second.Signature);
  EXPECT_EQ(second.Signature->Serial, ahead + 2);
  // A lowest serial of 0 rules out the serial as a cause, so the verdict comes from the expiry
  // alone. The terms are filled in even though the signature has expired.
  const TSignatureCheck check = CheckListSignature(client, key, 0);
  EXPECT_EQ(check.Verdict, TSignatureVerdict::Expired);
  EXPECT_EQ(check.Terms.Serial, ahead + 2);
}

TEST(BuildPack, AnUnsignedBuildThatRewritesTheListDeletesTheOldSignature) {
  TSampleClient client;
  const TSecretKey key = TSecretKey::Generate();
  TPackBuildOptions signed_options = TSampleClient::QuickOptions();
  signed_options.Key = &key;
  client.Build(signed_options);

  // The list stays as it is: its signature still holds.
  EXPECT_FALSE(client.Build().StaleSignatureRemoved);
  EXPECT_EQ(CheckListSignature(client, key, 0).Verdict, TSignatureVerdict::Valid);

  client.Write("readme.txt", "changed");
  // The rewritten list no longer matches the old signature, and without a key no new one can be
  // made, so the old file has to go.
  const TPackBuildResult result = client.Build();
  EXPECT_TRUE(result.PatchListWritten);
  EXPECT_TRUE(result.StaleSignatureRemoved);
  EXPECT_FALSE(result.Signature);
  EXPECT_FALSE(fs::exists(ToFsPath(SignaturePath(client))));
}

TEST(BuildPack, RefusesToRunWhileAnotherBuildHoldsThePublishedFolder) {
  TSampleClient client;
  client.Build();
  // The first build has made the .quorpack folder in which the lock lies. The stream stays open to
  // the end of the test, so the second build finds the lock held.
  const TFileStream held(client.Temp().File("www\\.quorpack\\lock"), TFileMode::CreateExclusive);
  try {
    client.Build();
    ADD_FAILURE() << "the build went through";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("another quorpack"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace quor
