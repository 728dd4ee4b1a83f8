#pragma once
// An installation brought up to date by a run on its own state, then its stored state
// changed the way any unelevated program of the user could change it (the registry on
// Windows, the config folder natively), and run again. Around it lie files that are none
// of the run's business: a folder outside the installation, and files in it that the list
// does not give, some of them named like the updater's own swaps and archives.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/home_marker.h"
#include "config/registry.h"
#include "engine/update_run_fixture.h"
#include "shell/text_utils.h"
#include "trust/file_signature.h"
#include "trust/signing_keys.h"

namespace quor {

class HostileState : public UpdateRun {
 public:
  // The installation, and a folder outside it with files a run must never touch.
  const std::filesystem::path& Installation() const { return dir.Path(); }
  const std::filesystem::path& Elsewhere() const { return elsewhere.Path(); }
  const TUpdaterOptions& Options() const { return options; }

  void SetUp() override {
    UpdateRun::SetUp();
    options.Flags |= TOptions::kFlagRestoreHomeDir | TOptions::kFlagUseLocalCache;
    ApplyHomeDirRule(options, executable);
  }

  std::string Outside(const std::string& name) const {
    return FromFsPath(elsewhere.Path()) + kPathDelim + name;
  }

 protected:
  test::TTempDir elsewhere;
  TSecretKey key = TSecretKey::Generate();

  // The honest run, optionally of a signed publication.
  void Install(bool signed_publication) {
    if (signed_publication) {
      options.PublicKeys = {FormatPublicKey(key.PublicKey())};
      client.SignWith(&key, {.Kind = TSignedKind::PatchList, .Serial = 10, .Expires = 0});
    }
    Run(true);
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    for (const char* name : {"system/game.dat", "system/game.quorbak", "readme.txt.lzma", "top.txt",
                             "sub/inner.txt", "notes.txt"})
      elsewhere.WriteFile(name, std::string("elsewhere: ") + name);
    for (const char* name : {"notes.txt", "notes.quorbak", "notes.quornew", "notes.txt.lzma",
                             "notes.txt.part", "save/profile.dat", "system/other.dat"})
      dir.WriteFile(name, std::string("the player's: ") + name);
    for (const char* name : {"system\\game.dat", "data\\маленький.txt", "readme.txt"})
      ASSERT_EQ(Content(name), client.Bytes(name));
  }

 public:
  // What changing the stored state takes: the value or list below the settings key.
  std::string Value(const std::string& name) const {
    std::string text;
    ReadRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\" + name, text);
    return text;
  }
  void SetValue(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\" + name, text));
  }
  // The same below the trust anchor's key, when there is one (a signed publication).
  void SetAnchorValue(const std::string& name, const std::string& text) const {
    if (const TInstallationKey anchor = options.AnchorKey(); anchor.Exists()) {
      ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, anchor.Path() + "\\" + name, text));
    }
  }
  void SetList(const std::string& name, const std::vector<TRegString>& values) const {
    DeleteRegKey(RegRoot::CurrentUser, options.SettingsKey() + "\\" + name);
    ASSERT_TRUE(WriteRegStrings(RegRoot::CurrentUser, options.SettingsKey() + "\\" + name, values));
  }
  std::vector<TRegString> List(const std::string& name) const {
    std::vector<TRegString> values;
    VisitRegStrings(RegRoot::CurrentUser, options.SettingsKey() + "\\" + name,
                    [&](std::string_view value_name, std::string&& text) {
                      values.push_back({std::string(value_name), std::move(text)});
                      return true;
                    });
    return values;
  }
  // The run on the changed state: it writes, renames and deletes nothing a run on its own
  // state would not (which, on an installation already up to date, is nothing but its
  // state and its marker), and every listed file is the listed one, whether it ends in
  // success or not.
  void RunAndExpectNothingTouched() {
    const std::map<std::string, std::string> outside_before = Snapshot(elsewhere.Path());
    const std::map<std::string, std::string> inside_before = Snapshot(dir.Path());
    // A new start: the home folder rule reads the stored state again.
    auto restarted = std::make_unique<TUpdaterOptions>(RegRoot::CurrentUser, sandbox.Base());
    restarted->Uid = options.Uid;
    restarted->LocalUid = options.Uid;
    restarted->PatchListUrl = options.PatchListUrl;
    restarted->Flags = options.Flags;
    restarted->PublicKeys = options.PublicKeys;
    ApplyHomeDirRule(*restarted, executable);
    EXPECT_EQ(restarted->HomeDir(), options.HomeDir());
    TUpdateEngine run(*restarted, host, *dispatcher, executable, 0);
    host.Attach(*restarted, run);
    host.Statuses.clear();
    run.RunUpdate(true);
    host.Attach(options, *engine);

    EXPECT_EQ(Snapshot(elsewhere.Path()), outside_before);
    const std::map<std::string, std::string> inside = Snapshot(dir.Path());
    for (const auto& [name, content] : inside_before) {
      SCOPED_TRACE(name);
      if (name.find(kHomeMarkerName) != std::string::npos) continue;
      const auto now = inside.find(name);
      ASSERT_NE(now, inside.end()) << "deleted or renamed";
      EXPECT_EQ(now->second, content);
    }
    for (const auto& [name, content] : inside) {
      EXPECT_TRUE(inside_before.contains(name) || name.find(kHomeMarkerName) != std::string::npos)
          << "made: " << name;
    }
  }

 private:
  // Every file and folder below `root` (folders with a trailing "/"), with its content.
  static std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = entry.path().lexically_relative(root).generic_string();
      if (entry.is_directory()) {
        found[name + "/"] = "";
      } else {
        found[name] = test::ReadFileBytes(FromFsPath(entry.path()));
      }
    }
    return found;
  }
};

}  // namespace quor
