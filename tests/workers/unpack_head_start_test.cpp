// An archive unpacked while it downloads: whatever the pieces did, the unpacking worker
// that takes over gives exactly the listed file, and what cannot be used leaves nothing.

#include "workers/unpack_head_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "codec/lzma_encoder.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/wait.h"
#include "trust/strong_hash.h"
#include "workers/decompress_thread.h"

namespace quor {
namespace {

using test::ReadFileBytes;

class HeadStart : public ::testing::Test {
 protected:
  test::TTempDir dir;
  const std::string content = test::CompressibleBytes(3 << 20, 3) + test::RandomBytes(1 << 20, 4);
  const std::string archive = EncodeLzmaArchive(content);
  const TContainedPath archive_path = TContainedPath::OfLeaf(dir.File("a.dat.lzma"));
  const TContainedPath scratch = TContainedPath::OfLeaf(dir.File("a.dat.lzma.quornew"));
  const TContainedPath fresh = TContainedPath::OfLeaf(dir.File("a.quornew"));

  int64_t Size() const { return static_cast<int64_t>(content.size()); }
  static std::span<const uint8_t> Bytes(const std::string& bytes, size_t from, size_t size) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()) + from, size};
  }
  // Feeds `archive` from 0 to `end` in pieces of `piece` bytes, as a download does.
  static void Feed(TStreamedUnpack& streamed, const std::string& bytes, size_t end,
                   size_t piece = 16384) {
    for (size_t at = 0; at < end; at += piece)
      streamed.Feed(static_cast<int64_t>(at), Bytes(bytes, at, std::min(piece, end - at)));
  }
  // The unpacking worker going on from `head_start` (none: from the beginning) with the
  // scratch file renamed to the new file's name, as the update run does.
  std::unique_ptr<TDecompressThread> Continue(std::unique_ptr<TUnpackHeadStart> head_start,
                                              bool strong_hash = true) {
    if (head_start) {
      EXPECT_TRUE(RenameFileNoReplace(scratch, fresh));
    }
    auto worker = std::make_unique<TDecompressThread>(archive_path, fresh);
    worker->ExpectedSize = Size();
    worker->ExpectedChecksum = test::Crc(content);
    if (strong_hash) worker->ExpectedHash = HashBytes(content);
    worker->HeadStart = std::move(head_start);
    worker->WaitProcessingMessages();
    return worker;
  }
};

TEST_F(HeadStart, WhereverTheFeedingStoppedTheWorkerGivesTheListedFile) {
  struct TCase {
    const char* name;
    size_t fed;         // bytes of the archive handed over
    bool wait_decoded;  // until the scratch file holds about what they give
  };
  const TCase cases[] = {
      {"the whole archive, decoded", archive.size(), true},
      {"half of it, decoded", archive.size() / 2, true},
      {"all of it, taken at once", archive.size(), false},
      {"the header only", 13, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteFile("a.dat.lzma", archive);
    RemoveFile(fresh);
    auto streamed = std::make_unique<TStreamedUnpack>(scratch, Size(), true);
    Feed(*streamed, archive, c.fed);
    if (c.wait_decoded) {
      // Three quarters of what the fed bytes give: the rest may still be in its buffer.
      const int64_t expected = static_cast<int64_t>(content.size() * c.fed / archive.size());
      EXPECT_TRUE(test::WaitFor([&] { return GetFileSize64(scratch.Full()) >= expected * 3 / 4; }));
    }
    std::unique_ptr<TUnpackHeadStart> head_start = streamed->Take();
    // Taken before its thread got to the header, it has nothing to give: no file either.
    if (c.wait_decoded) {
      ASSERT_TRUE(head_start != nullptr);
    }
    EXPECT_EQ(GetFileSize64(scratch.Full()), head_start ? head_start->Written : -1);
    const auto worker = Continue(std::move(head_start));
    EXPECT_EQ(worker->Fault, TUnpackFault::None) << worker->ErrorMessage();
    EXPECT_TRUE(ReadFileBytes(fresh.Full()) == content);
    streamed.reset();  // taken: the file it gave stays
    EXPECT_TRUE(FileExists(fresh.Full()));
  }
}

TEST_F(HeadStart, TheWorkerGoesOnFromWhereTheHeadStartStopped) {
  dir.WriteFile("a.dat.lzma", archive);
  TStreamedUnpack streamed(scratch, Size(), true);
  Feed(streamed, archive, archive.size() / 2);
  ASSERT_TRUE(test::WaitFor([&] { return GetFileSize64(scratch.Full()) > 0; }));
  std::unique_ptr<TUnpackHeadStart> head_start = streamed.Take();
  ASSERT_TRUE(head_start != nullptr);
  // The bytes the head start took are not read again: spoilt on the disk, they still give
  // the file (the archive was checked whole before, as the update run does).
  std::string damaged = archive;
  std::fill(damaged.begin(), damaged.begin() + 13, '\xFF');
  dir.WriteFile("a.dat.lzma", damaged);
  const auto worker = Continue(std::move(head_start));
  EXPECT_EQ(worker->Fault, TUnpackFault::None) << worker->ErrorMessage();
  EXPECT_TRUE(ReadFileBytes(fresh.Full()) == content);
}

TEST_F(HeadStart, WhatCannotBeUsedLeavesNothingAndTheWorkerFindsWhatIsWrong) {
  std::string corrupt = archive;
  for (size_t i = 2000; i < 6000; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  struct TCase {
    const char* name;
    const std::string& on_disk;  // the archive as it arrived whole
    bool again;  // a piece comes again from the start, as an answer that ignored its range
  };
  const TCase cases[] = {
      {"damaged data", corrupt, false},
      {"a piece that came again", archive, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteFile("a.dat.lzma", c.on_disk);
    RemoveFile(fresh);
    TStreamedUnpack streamed(scratch, Size(), true);
    Feed(streamed, c.on_disk, c.on_disk.size() / 2);
    if (c.again) streamed.Feed(0, Bytes(c.on_disk, 0, 16384));
    ASSERT_TRUE(test::WaitFor([&] { return streamed.Spoilt(); }));
    EXPECT_TRUE(streamed.Take() == nullptr);
    EXPECT_FALSE(FileExists(scratch.Full()));
    // The worker then starts from the beginning of the archive on the disk.
    const auto worker = Continue(nullptr);
    if (c.again) {
      EXPECT_EQ(worker->Fault, TUnpackFault::None) << worker->ErrorMessage();
      EXPECT_TRUE(ReadFileBytes(fresh.Full()) == content);
    } else {
      EXPECT_EQ(worker->Fault, TUnpackFault::Damaged);
    }
  }
}

TEST_F(HeadStart, AScratchFileThatChangedOrAHeadStartLeftUnusedIsNotKept) {
  dir.WriteFile("a.dat.lzma", archive);
  {
    TStreamedUnpack streamed(scratch, Size(), true);
    Feed(streamed, archive, archive.size() / 2);
    ASSERT_TRUE(test::WaitFor([&] { return GetFileSize64(scratch.Full()) > 0; }));
  }
  EXPECT_FALSE(FileExists(scratch.Full()));  // dropped with its owner: nothing left

  // A scratch file of another length than the head start wrote (someone wrote to it): the
  // worker empties it and starts from the beginning.
  TStreamedUnpack streamed(scratch, Size(), true);
  Feed(streamed, archive, archive.size() / 2);
  ASSERT_TRUE(test::WaitFor([&] { return GetFileSize64(scratch.Full()) > 0; }));
  std::unique_ptr<TUnpackHeadStart> head_start = streamed.Take();
  ASSERT_TRUE(head_start != nullptr);
  dir.WriteFile("a.dat.lzma.quornew", "planted");
  auto worker = Continue(std::move(head_start));
  EXPECT_EQ(worker->Fault, TUnpackFault::None) << worker->ErrorMessage();
  EXPECT_TRUE(ReadFileBytes(fresh.Full()) == content);

  // Nor is a head start without the strong hash gone on with where one is asked for.
  RemoveFile(fresh);
  TStreamedUnpack unhashed(scratch, Size(), false);
  Feed(unhashed, archive, archive.size());
  ASSERT_TRUE(test::WaitFor([&] { return GetFileSize64(scratch.Full()) > 0; }));
  worker = Continue(unhashed.Take());
  EXPECT_EQ(worker->Fault, TUnpackFault::None) << worker->ErrorMessage();
  EXPECT_TRUE(ReadFileBytes(fresh.Full()) == content);
}

}  // namespace
}  // namespace quor
