#pragma once
// A folder of its own below the system's temporary folder (TMPDIR, TEMP) for work whose
// files must not land where the work looks (a dry run's unfinished deltas), removed with
// what it holds when it goes.

#include <string>

namespace quor {

class TScratchFolder {
 public:
  // Makes quorpack-<random hex> there, a name nothing had (never one that was there).
  // Throws std::runtime_error when no such folder can be made.
  TScratchFolder();
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  // The folder, ending with a separator (a root for contained paths).
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace quor
