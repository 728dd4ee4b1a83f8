// The update's plan, told before the first download, and the disk it may use.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "engine/update_run_fixture.h"
#include "shell/disk_space.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

class PlannedRun : public UpdateRun {
 protected:
  // Archive requests the server has seen.
  size_t ArchiveRequests() const {
    size_t count = 0;
    for (const std::string& request : server.Requests())
      count += request.substr(0, request.find("\r\n")).find(".lzma ") != std::string::npos;
    return count;
  }
};

TEST_F(PlannedRun, ThePlanComesBeforeAnyDownloadAndTellsWhatCameToTheByte) {
  size_t archives_when_planned = SIZE_MAX;
  host.OnPlan = [&](const TRunPlan&) { archives_when_planned = ArchiveRequests(); };
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  ASSERT_EQ(host.Plans.size(), 1u);
  const TRunPlan& plan = host.Plans[0];
  EXPECT_EQ(archives_when_planned, 0u);
  EXPECT_EQ(plan.Files, 3);
  EXPECT_EQ(plan.FetchBytes, engine->TransferTotals().Downloaded);
  EXPECT_TRUE(plan.Fits);
  EXPECT_GE(plan.FreeBytes, 0);
  // At least the three files, never more than all of them beside their archives at once,
  // each in whole allocation units, and the little the run leaves free.
  int64_t files = 0;
  for (const char* name : {"system\\game.dat", "data\\маленький.txt", "readme.txt"})
    files += GetFileSize64(Local(name));
  const int64_t unit = DiskAllocationUnit(options.HomeDir());
  EXPECT_GE(plan.NeededBytes, files);
  EXPECT_LE(plan.NeededBytes, files + plan.FetchBytes + 6 * unit + (256 << 10));
  EXPECT_EQ(plan.Folder, options.HomeDir());

  // Nothing to do: a plan of nothing, and no question of room.
  Run();
  ASSERT_EQ(host.Plans.size(), 2u);
  EXPECT_EQ(host.Plans[1].Files, 0);
  EXPECT_EQ(host.Plans[1].FetchBytes, 0);
}

TEST_F(PlannedRun, AnUpdateThatDoesNotFitWritesNothingAndSaysWhatItNeeds) {
  engine->FreeSpace = [](const std::string&) { return int64_t{1000}; };
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Failed);
  ASSERT_EQ(host.Plans.size(), 1u);
  EXPECT_FALSE(host.Plans[0].Fits);
  EXPECT_EQ(ArchiveRequests(), 0u);
  EXPECT_FALSE(FileExists(Local("system\\game.dat")));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(host.LastStatus().rfind("Недостаточно места на диске: нужно ", 0), 0u)
      << host.LastStatus();
  EXPECT_NE(host.LastStatus().find("свободно 1000 B"), std::string::npos) << host.LastStatus();

  // With room for one file at a time only, the run still fits and does it so.
  engine->FreeSpace = [&](const std::string&) { return host.Plans[0].NeededBytes + 100; };
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "read me");
}

// A dry run shows the plan and changes nothing: no file, no folder, no stored value, no
// archive fetched. The real run after it then does what the plan said.
TEST_F(PlannedRun, ADryRunShowsThePlanAndChangesNothing) {
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
      names.push_back(FromFsPath(entry.path().lexically_relative(dir.Path())));
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  engine->DryRun = true;
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Previewed) << host.LastStatus();
  ASSERT_EQ(host.Plans.size(), 1u);
  EXPECT_EQ(host.Plans[0].Files, 3);
  EXPECT_EQ(ArchiveRequests(), 0u);
  EXPECT_EQ(listing(), before);
  std::string stored;
  EXPECT_FALSE(ReadRegString(options.RegRoot, options.SettingsKey() + "\\LastUpdate", stored));

  engine->DryRun = false;
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(engine->TransferTotals().Downloaded, host.Plans[0].FetchBytes);
  EXPECT_EQ(engine->TransferTotals().Repaired, host.Plans[0].Files);

  // On an installation: a changed file stays as it is through a dry run.
  dir.WriteFile("readme.txt", "changed by the player");
  engine->DryRun = true;
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Previewed);
  EXPECT_EQ(host.Plans.back().Files, 1);
  EXPECT_EQ(Content("readme.txt"), "changed by the player");
}

}  // namespace
}  // namespace quor
