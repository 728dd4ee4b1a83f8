#include <gtest/gtest.h>

#include "startup/command_line_options.h"
#include "startup/platform_help.h"
#include "startup/program_version.h"

namespace quor {
namespace {

// "/?" is a path like any other here: no help, and no Windows wording.
TEST(PlatformConventions, SlashQuestionMarkIsAnOperandOnPosix) {
  EXPECT_FALSE(IsPlatformHelpArgument("/?"));
  constexpr TCommandSpec kCommands[] = {{"show", "PATH"}};
  const TCommandLine line = ParseCommandLine({"program", {}, kCommands}, {"self", "show", "/?"});
  EXPECT_FALSE(line.Help);
  EXPECT_EQ(line.Operands, std::vector<std::string>{"/?"});
}

TEST(PlatformConventions, TheVersionNamesOpenSslForTls) {
  EXPECT_NE(VersionText("quorpack").find("\nTLS: OpenSSL 3."), std::string::npos);
}

}  // namespace
}  // namespace quor
