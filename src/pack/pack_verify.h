#pragma once
// Checks a client folder against a published patch list, the way an operator confirms
// that what was published is what was meant.

#include <cstddef>
#include <string>
#include <vector>

#include "pack/pack_progress.h"
#include "pack/pack_tree.h"

namespace quor {

struct TVerifyResult {
  size_t Checked = 0;                    // entries of the patch list
  std::vector<std::string> Missing;      // listed, but no such file (patch-list order)
  std::vector<std::string> Differing;    // size or CRC-32 not as listed
  std::vector<TPackSkipped> Unreadable;  // the file could not be read: name and error
  size_t DeltasChecked = 0;              // deltas the list names
  // Listed deltas missing beside the patch list or not of the listed size and CRC-32:
  // the delta's published name and what is wrong.
  std::vector<TPackSkipped> BadDeltas;

  bool Clean() const {
    return Missing.empty() && Differing.empty() && Unreadable.empty() && BadDeltas.empty();
  }
};

// Reads the patch list at `patch_list_path` with the updater's own reader (so its name
// rules apply) and checks every listed file below `client_dir`: that it exists, its size,
// then its CRC-32 and, when the list gives it, its strong hash. The deltas the list names
// are checked in the patch list's folder, where the packer publishes them: each must be
// there with its listed size and CRC-32. Throws std::runtime_error when the patch list
// cannot be read.
TVerifyResult VerifyClient(const std::string& client_dir, const std::string& patch_list_path,
                           unsigned jobs = 0, const TPackProgressCallback& on_progress = {});

}  // namespace quor
