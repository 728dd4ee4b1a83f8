// Who the game runs as when the updater runs as root.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "game_install.h"
#include "launch/launch_texts.h"

namespace quor {
namespace {

using test::GameInstall;

// Sets or clears an environment variable for a scope and puts the former value back.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* former = std::getenv(name)) former_ = former;
    Set(value);
  }
  ~TScopedVariable() { Set(former_ ? former_->c_str() : nullptr); }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  void Set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> former_;
};

using GameRights = GameInstall;

// Run through sudo, root starts the game as the user who ran sudo, with that user's groups
// only and home folder; root without sudo (or with ids it cannot read) keeps its rights and says
// why. A process that is not root starts the game as itself whatever the variables say.
TEST_F(GameRights, RootStartsTheGameAsTheUserWhoRanSudo) {
  struct Case {
    const char* SudoUid;
    const char* SudoGid;
    TStartRights RootRights;
    const char* RootRecord;
    const char* RootNote;  // a part of the note, or "" for none
  };
  // nobody:nogroup, whose only group is nogroup, with the home folder of the user database.
  const passwd* nobody = ::getpwuid(65534);
  ASSERT_NE(nobody, nullptr);
  const std::string nobody_record =
      std::string("uid=65534 gid=65534 groups=65534 home=") + nobody->pw_dir;
  const Case cases[] = {
      {"65534", "65534", TStartRights::SignedInUser, nobody_record.c_str(), ""},
      {nullptr, nullptr, TStartRights::OwnRaised, "uid=0 gid=0 ", "not through sudo"},
      {"65534x", "65534", TStartRights::OwnRaised, "uid=0 gid=0 ", "not a user or group id"},
      {"0", "0", TStartRights::Own, "uid=0 gid=0 ", ""},
  };
  // The game must be able to write its record as any of those users.
  std::filesystem::create_directories(dir.Path() / "out");
  ASSERT_EQ(::chmod(dir.File("out").c_str(), 0777), 0);
  const std::string out = dir.File("out/record.txt");
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.SudoUid ? c.SudoUid : "(no SUDO_UID)"));
    const TScopedVariable uid("SUDO_UID", c.SudoUid);
    const TScopedVariable gid("SUDO_GID", c.SudoGid);
    std::filesystem::remove(ToFsPath(out));
    const TLaunchOutcome outcome = LaunchRecording(out);
    ASSERT_EQ(outcome.Result, TLaunchResult::Started);
    const std::string rights = Field(Record(out), "rights");
    if (root) {
      EXPECT_EQ(outcome.Rights, c.RootRights);
      EXPECT_EQ(rights.rfind(c.RootRecord, 0), 0u) << rights;
      if (*c.RootNote) {
        EXPECT_NE(outcome.RightsNote.find(c.RootNote), std::string::npos) << outcome.RightsNote;
      } else {
        EXPECT_EQ(outcome.RightsNote, "");
      }
    } else {
      EXPECT_EQ(outcome.Rights, TStartRights::Own);
      EXPECT_EQ(outcome.RightsNote, "");
      EXPECT_EQ(rights.rfind("uid=" + std::to_string(::getuid()) + " ", 0), 0u) << rights;
    }
  }
  // Root keeping its rights says so in the options' language.
  if (!root) return;
  const TScopedVariable uid("SUDO_UID", nullptr);
  const TScopedVariable gid("SUDO_GID", nullptr);
  for (const TLanguage language : {TLanguage::Ru, TLanguage::En}) {
    options.Language = language;
    std::filesystem::remove(ToFsPath(out));
    const TLaunchOutcome outcome = LaunchRecording(out);
    ASSERT_EQ(outcome.Result, TLaunchResult::Started);
    Record(out);
    const std::string note = LaunchText(TLaunchText::RaisedRights, language);
    EXPECT_EQ(outcome.RightsNote.rfind(note.substr(0, note.find("%s")), 0), 0u)
        << outcome.RightsNote;
  }
}

}  // namespace
}  // namespace quor
