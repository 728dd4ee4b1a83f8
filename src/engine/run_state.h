#pragma once
// What one update run keeps from its start to FinishRun.

#include <string>

#include "patch/patch_item.h"
#include "shell/date_time.h"
#include "shell/stream.h"

namespace quor {

struct TUpdateRunState {
  bool StartedByTimer = false;
  // Receives the options documents, the new executable and the patch list.
  TMemoryStream Buffer;
  TPatchMap PatchMap;
  // The patch list's date: LastUpdate until a download gives the server's.
  TDateTime SinceDate = 0;
  bool FreshList = false;  // the map was read from a list downloaded in this run
  bool Changed = false;    // the map gained dates that must be saved
  bool SwapFailed = false; // a file could not be put in place
  int64_t Processed = 0;
  int64_t Total = 0;
  std::string BaseUrl;        // the patch list's address up to its last '/'
  std::string GamePath;       // HomeDir + RunProgram
  std::string ArchiveFolder;  // where archives are kept; ends with a separator
};

}  // namespace quor
