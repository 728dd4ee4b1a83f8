/*
 * Launches a real child program, the probe, and checks from outside what StartProcess handed to it
 * and whether FindProcessByPath can see it. RunRecordingProbe has the probe write its folder,
 * variable and arguments to a file, then polls that file, since StartProcess does not hand back
 * the child's output. The variable set by SetProbeVariable lives in this test process and reaches
 * the child by inheritance, so it must be set before the start. The tests share one probe path, so
 * a probe still running from one test is visible to the next.
 */
#include "shell/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/file_utils.h"
#include "shell/text_utils.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::ProbePath;
using test::TTempDir;
using test::WaitFor;

void SetProbeVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("QUOR_PROBE_VAR", value);
#else
  setenv("QUOR_PROBE_VAR", value, 1);
#endif
}

// Params is appended directly after the quoted output path, so a non-empty value has to begin with
// a space.
std::string RunRecordingProbe(const TTempDir& dir, const std::string& params,
                              const std::string& working_dir) {
  const std::string out = dir.File("record.txt");
  // A record left by an earlier call would satisfy the wait below at once, before the new probe
  // has written.
  std::filesystem::remove(ToFsPath(out));
  EXPECT_TRUE(StartProcess(ProbePath(), "record \"" + out + "\"" + params, working_dir));
  std::string recorded;
  EXPECT_TRUE(WaitFor([&] {
    // Until the probe has created the file, a failed read only means "not yet" and the polling
    // goes on.
    try {
      recorded = test::ReadFileBytes(out);
    } catch (const std::exception&) {
      return false;
    }
    return recorded.find("var=") != std::string::npos;
  }));
  return recorded;
}

TEST(SplitCommandLine, FollowsWindowsQuotingRules) {
  struct Case {
    const char* params;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"  -a   b\t", {"-a", "b"}},
      {"\"two words\" x", {"two words", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
      {"\\\"q", {"\"q"}},
      {"\\\\\"a b\"", {"\\a b"}},
      {"\\\\\\\"x", {"\\\"x"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(SplitCommandLine(c.params), c.expected);
  }
}

TEST(StartProcess, PassesParametersWorkingFolderAndEnvironment) {
  TTempDir dir;
  std::filesystem::create_directories(dir.Path() / "system");
  const std::string folder = dir.File("system");
  SetProbeVariable("token-1234");
  const std::string recorded = RunRecordingProbe(dir, " -a \"two words\" last", folder);
  EXPECT_NE(recorded.find("var=token-1234\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("arg=-a\narg=two words\narg=last\n"), std::string::npos) << recorded;
  // The record begins with "cwd=", so the path starts at offset 4 and runs to the first line
  // break. Comparing with equivalent accepts another spelling of the same folder, such as one
  // through a symbolic link.
  EXPECT_TRUE(std::filesystem::equivalent(ToFsPath(recorded.substr(4, recorded.find('\n') - 4)),
                                          dir.Path() / "system"))
      << recorded;
}

TEST(StartProcess, EmptyWorkingFolderMeansTheCallersFolder) {
  TTempDir dir;
  SetProbeVariable("second");
  const std::string recorded = RunRecordingProbe(dir, "", "");
  EXPECT_TRUE(std::filesystem::equivalent(ToFsPath(recorded.substr(4, recorded.find('\n') - 4)),
                                          std::filesystem::current_path()))
      << recorded;
  EXPECT_EQ(recorded.find("arg="), std::string::npos) << recorded;
}

TEST(StartProcess, FailsForMissingProgramOrFolder) {
  TTempDir dir;
  EXPECT_FALSE(StartProcess(dir.File("no-such-program"), "", ""));
  EXPECT_FALSE(StartProcess(ProbePath(), "wait x", dir.File("no-such-folder")));
}

TEST(FindProcessByPath, FindsARunningProgramByItsFullPathOnly) {
  TTempDir dir;
  const std::string probe = ProbePath();
  const std::string stop = dir.File("stop");
  // The probes of the tests before may still be ending.
  ASSERT_TRUE(WaitFor([&] { return FindProcessByPath(probe) == 0; }));
  ASSERT_TRUE(StartProcess(probe, "wait \"" + stop + "\"", ""));

  uint32_t pid = 0;
  // The assignment inside the condition keeps the id that ended the wait for the comparison below.
  EXPECT_TRUE(WaitFor([&] { return (pid = FindProcessByPath(probe)) != 0; }));
  std::string other_case = probe;
  // Swaps the case of each ASCII letter, so "Probe" becomes "pROBE"; other characters are
  // unaffected.
  for (char& c : other_case) c = c >= 'a' && c <= 'z' ? AsciiUpper(c) : AsciiLower(c);
  EXPECT_EQ(FindProcessByPath(other_case), pid);
  EXPECT_EQ(FindProcessByPath("quor_child_probe" QUOR_EXE_SUFFIX), 0u);
  EXPECT_EQ(FindProcessByPath(dir.File("quor_child_probe" QUOR_EXE_SUFFIX)), 0u);

  // Creating the stop file lets the probe end; the wait after it keeps the process from outliving
  // its temporary folder.
  dir.WriteFile("stop", "");
  EXPECT_TRUE(WaitFor([&] { return FindProcessByPath(probe) == 0; }));
}

TEST(ExecutablePath, NamesThisTestProgram) {
  const std::string path = ExecutablePath();
  EXPECT_NE(path.find("shell_tests"), std::string::npos) << path;
  EXPECT_TRUE(FileExists(path));
}

}  // namespace
}  // namespace quor
