/*
 * Compares a client folder with a patch list in three stages. The list is read into a map and its
 * entries are sorted, then RunParallel checks each entry's file and deltas, and finally the
 * outcomes are gathered into one TVerifyResult. Each entry has its own TCheck slot, so the
 * parallel stage shares only the progress tracker and data it reads. An exception while reading a
 * client file or a delta is recorded in that slot and the other entries go on, whereas a list that
 * cannot be read ends the whole call.
 */
#include "pack/pack_verify.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "codec/crc32.h"
#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "pack/published_name.h"
#include "patch/patch_list.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "tasks/parallel_run.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {

// The verdict covers the client file alone; trouble with deltas is kept apart in
// TCheck::BadDeltas, so an Intact file may still have bad deltas.
enum class TVerdict { Intact, Missing, Differs, Unreadable };

// Item points into the TPatchMap that VerifyClient holds, so a check must not outlive that map.
// The verdict starts as Intact and is changed only when a test fails.
struct TCheck {
  const TPatchItem* Item = nullptr;
  TVerdict Verdict = TVerdict::Intact;
  std::string Error;
  std::vector<TPackSkipped> BadDeltas;
};

// Fills the caller's `map` and returns pointers to its items, which is why the map is passed in:
// it has to live as long as the result is used.
std::vector<const TPatchItem*> ListedFiles(const std::string& patch_list_path, TPatchMap& map) {
  try {
    TFileStream document(patch_list_path, TFileMode::ReadDenyWrite);
    ReadPatchList(document, map);
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot read the patch list \"" + patch_list_path +
                             "\": " + error.what());
  }
  std::vector<const TPatchItem*> files;
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
    files.push_back(item);
  // The order set here is the order of the checks, and so of every list in the result.
  std::sort(files.begin(), files.end(), [](const TPatchItem* a, const TPatchItem* b) {
    return PackNameLess(a->Original.FileName, b->Original.FileName);
  });
  return files;
}

// Size, CRC-32, and the strong hash when the list gives one, in one read.
void CheckFile(TCheck& check, const std::string& path, TPackProgressTracker& progress) {
  const TFileItem& item = check.Item->Original;
  const std::optional<TFileHash>& listed_hash = check.Item->StrongHash;
  if (!FileExists(path)) {
    check.Verdict = TVerdict::Missing;
    return;
  }
  try {
    TFileStream stream(path, TFileMode::ReadDenyWrite);
    // A different size settles the verdict without reading any content.
    if (stream.Size() != item.Size) {
      check.Verdict = TVerdict::Differs;
      return;
    }
    constexpr size_t kBuffer = size_t{1} << 20;
    std::vector<char> buffer(kBuffer);
    uint32_t reg = kCrc32Start;
    std::optional<TStrongHasher> hasher;
    if (listed_hash) hasher.emplace();
    // A read of zero bytes ends the loop. Both sums are fed from the same buffer, so the content
    // is read once.
    while (const size_t got = stream.Read(buffer.data(), buffer.size())) {
      reg = Crc32Update(reg, buffer.data(), static_cast<int64_t>(got));
      if (hasher) hasher->Update(buffer.data(), got);
      progress.AddBytes(item.FileName, static_cast<int64_t>(got));
    }
    // When the list gives a strong hash, both values must match; otherwise the CRC-32 alone
    // decides.
    if (Crc32Final(reg) != item.Checksum || (hasher && hasher->Finish() != *listed_hash))
      check.Verdict = TVerdict::Differs;
  } catch (const std::exception& error) {
    check.Verdict = TVerdict::Unreadable;
    check.Error = error.what();
  }
}

// Each listed delta of the item in `folder`, the published folder: present, with the
// listed size and CRC-32.
void CheckDeltas(TCheck& check, const std::filesystem::path& folder) {
  const TPatchItem& item = *check.Item;
  for (const TDeltaItem& delta : item.Deltas) {
    const std::string name = delta.Form == TDeltaForm::Diff
                                 ? DiffDeltaFileName(item.Original.FileName, delta.Base)
                                 : DeltaFileName(item.Original.FileName, delta.Base);
    const std::filesystem::path path = folder / ToFsPath(PublishedName(name));
    // With the error code the test does not throw on a file system error; a path that cannot be
    // examined counts as missing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      check.BadDeltas.push_back({name, "missing"});
      continue;
    }
    try {
      TFileStream stream(FromFsPath(path), TFileMode::ReadDenyWrite);
      if (stream.Size() != delta.Size) {
        check.BadDeltas.push_back({name, "size " + std::to_string(stream.Size()) + ", listed " +
                                             std::to_string(delta.Size)});
      } else if (Crc32Final(StreamCrc(stream, 0, kCrc32Start)) != delta.Checksum) {
        check.BadDeltas.push_back({name, "CRC-32 differs from the listed one"});
      }
    } catch (const std::exception& failure) {
      // Caught inside the loop, so one unreadable delta does not keep the item's remaining ones
      // from being checked.
      check.BadDeltas.push_back({name, failure.what()});
    }
  }
}

}  // namespace

TVerifyResult VerifyClient(const std::string& client_dir, const std::string& patch_list_path,
                           unsigned jobs, const TPackProgressCallback& on_progress) {
  TPatchMap map;
  const std::vector<const TPatchItem*> files = ListedFiles(patch_list_path, map);
  std::vector<TCheck> checks(files.size());
  int64_t bytes_total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    checks[i].Item = files[i];
    bytes_total += files[i]->Original.Size;
  }

  std::string home = client_dir;
  // Names are appended directly, so "client" first gets a delimiter while "client/" stays as it
  // is. An empty folder stays empty, which leaves the names relative.
  if (!home.empty() && home.back() != '\\' && home.back() != '/') home += kPathDelim;
  const std::filesystem::path published = ToFsPath(patch_list_path).parent_path();
  TPackProgressTracker progress(on_progress, files.size(), bytes_total);
  // Each call writes only to checks[index], and the vector is not resized during the run, so the
  // slots need no lock.
  RunParallel(checks.size(), jobs, [&](size_t index) {
    const std::string& name = checks[index].Item->Original.FileName;
    CheckFile(checks[index], home + name, progress);
    CheckDeltas(checks[index], published);
    progress.FileDone(name, false);
  });

  TVerifyResult result;
  result.Checked = checks.size();
  // Gathering by index after the run keeps the lists in sorted order, whichever check finished
  // first.
  for (const TCheck& check : checks) {
    const std::string& name = check.Item->Original.FileName;
    result.DeltasChecked += check.Item->Deltas.size();
    result.BadDeltas.insert(result.BadDeltas.end(), check.BadDeltas.begin(), check.BadDeltas.end());
    switch (check.Verdict) {
      case TVerdict::Intact:
        break;
      case TVerdict::Missing:
        result.Missing.push_back(name);
        break;
      case TVerdict::Differs:
        result.Differing.push_back(name);
        break;
      case TVerdict::Unreadable:
        result.Unreadable.push_back({name, check.Error});
        break;
    }
  }
  return result;
}

}  // namespace quor
