/*
 * ButtonFacts gathers the facts from the options and the disk, and DecideButtons turns them into
 * button states without looking anything up itself.
 */
#include "ui/button_rules.h"

#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor {

TButtonStates DecideButtons(const TButtonFacts& facts) {
  if (facts.Busy) return {};
  return {.CheckEnabled = facts.HasUpdateAddress,
          .StartEnabled = facts.GameProgramNamed && facts.GameProgramExists &&
                          (facts.AllowRunAlways || facts.Updated)};
}

// The disk is read on each call, so facts kept from earlier miss later changes.
TButtonFacts ButtonFacts(const TUpdaterOptions& options, bool busy, bool updated) {
  TButtonFacts facts;
  facts.Busy = busy;
  facts.Updated = updated;
  facts.HasUpdateAddress = IsUrl(options.OptionsUrl) || IsUrl(options.PatchListUrl);
  // With an empty name the path below is HomeDir alone, hence this separate fact.
  facts.GameProgramNamed = !options.RunProgram.empty();
  // The plain concatenation: HomeDir carries its trailing separator.
  facts.GameProgramExists = FileExists(options.HomeDir() + options.RunProgram);
  facts.AllowRunAlways = options.AllowRunAlways();
  return facts;
}

}  // namespace quor
