#pragma once
// What the console updater writes with --json: one JSON object per line on standard
// output, each with its "type": "progress" while the run works, "plan" once every file is
// decided, and exactly one "result" at the end, whichever way the program ends. The README
// documents every field; the words in them ("stage", "end", "reason", "game") are English
// in every language, the "message" is the player's text in the options' language.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/transfer_totals.h"
#include "engine/update_host.h"
#include "shell/json_writer.h"
#include "shell/progress.h"

namespace quor::cli {

// How far the run is, as the host saw it last.
struct TProgressFacts {
  // "prepare" (the options, the updater, the patch list), "check" (the listed files are
  // looked at), "update" (the plan is known: files are fetched and put in place).
  const char* Stage = "prepare";
  std::string File;  // the piece of work under way, as its worker names it (a path, an address)
  TProgressCount FileBytes;
  TRunProgress Run;
  // The download rate of the run's bytes, bytes per second; none while not known.
  std::optional<double> BytesPerSecond;
};
TJsonObject ProgressJson(const TProgressFacts& facts);

TJsonObject PlanJson(const TRunPlan& plan);

// How the program ended.
struct TRunOutcome {
  std::string End;     // RunEndWord, or "failed" for what failed around the run
  std::string Reason;  // EndReasonWord, "usage", "game-start"
  std::string Message;
  int ExitCode = 0;
  TProgressCount Checked;  // items of the list dealt with, of all
  TTransferTotals Totals;
  TProgressCount Bytes;  // the run's own count of the bytes it had to fetch (Total 0: not known)
  std::vector<std::string> NotUpdated;
  std::optional<std::string> Game;  // how the game's start went, when it was asked for
};
TJsonObject ResultJson(const TRunOutcome& outcome);

}  // namespace quor::cli
