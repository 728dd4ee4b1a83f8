#pragma once
// What quorpack is asked to do: its commands and options, read from the command line,
// and its help.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/file_signing.h"
#include "pack/pack_deltas.h"
#include "startup/command_line_options.h"

namespace quor::pack {

struct TArguments {
  std::string Command;
  std::vector<std::string> Operands;
  uint32_t Preset = 6;
  unsigned Jobs = 0;
  bool Force = false;
  bool FollowLinks = false;
  bool Delete = false;  // publish --delete
  bool DryRun = false;  // build and publish --dry-run
  bool Json = false;    // --json
  unsigned DeltaHistory = 3;
  int64_t DeltaMaxBytes = 0;  // set from the default by ReadArguments
  TDeltaForms DeltaForms = TDeltaForms::Smaller;
  std::string KeyFile;  // --key
  std::optional<uint32_t> ExpiresDays;
  std::optional<TSignedKind> Kind;
  TVerbosity Verbosity = TVerbosity::Normal;
  bool Help = false;
  bool Version = false;
};

// Reads the arguments (element 0 is the program); throws TUsageError.
TArguments ReadArguments(const std::vector<std::string>& args);

// The usage lines a usage error is followed by.
std::string Synopsis();
// The whole help: the synopsis, what each command does, the options and the exit codes.
std::string HelpText();

}  // namespace quor::pack
