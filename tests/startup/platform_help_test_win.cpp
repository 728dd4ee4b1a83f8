/*
 * Pins what the command line and the version text do on Windows: a slash form of the help
 * argument, and the TLS library named.
 */
#include <gtest/gtest.h>

#include "startup/command_line_options.h"
#include "startup/platform_help.h"
#include "startup/program_version.h"

namespace quor {
namespace {

// "/?" asks for the help, as Windows programs take it, wherever it stands before "--".
TEST(PlatformConventions, SlashQuestionMarkIsHelpOnWindows) {
  EXPECT_TRUE(IsPlatformHelpArgument("/?"));
  EXPECT_FALSE(IsPlatformHelpArgument("/h"));
  // "show" takes a PATH here, so help must win over reading "/?" as that operand.
  constexpr TCommandSpec kCommands[] = {{"show", "PATH"}};
  const TProgramSpec program{"program", {}, kCommands};
  EXPECT_TRUE(ParseCommandLine(program, {"self", "/?"}).Help);
  EXPECT_TRUE(ParseCommandLine(program, {"self", "show", "/?"}).Help);
  const TCommandLine operand = ParseCommandLine(program, {"self", "show", "--", "/?"});
  EXPECT_FALSE(operand.Help);
  EXPECT_EQ(operand.Operands, std::vector<std::string>{"/?"});
}

TEST(PlatformConventions, TheVersionNamesSChannelForTls) {
  // The leading \n requires the name to start a line.
  EXPECT_NE(VersionText("quorpack.exe").find("\nTLS: SChannel"), std::string::npos);
}

}  // namespace
}  // namespace quor
