#pragma once
// The options joined with the per-installation state kept between runs: the home
// folder, the date of the last applied patch list and the time of the last full check.
// Every setter writes through to the store at once; nothing is read or written while
// Uid is empty.

#include <string>
#include <string_view>

#include "config/installation_key.h"
#include "config/options.h"
#include "config/registry.h"
#include "shell/date_time.h"

namespace quor {

inline constexpr const char* kDefaultRegBase = "Software\\Velmora\\QuorUpdater\\";

class TUpdaterOptions : public TOptions {
 public:
  TUpdaterOptions(quor::RegRoot root, std::string reg_base);

  const quor::RegRoot RegRoot;
  const std::string RegBase;  // ends with a backslash

  const std::string& HomeDir() const { return home_dir_; }
  TDateTime LastUpdate() const { return last_update_; }
  TDateTime LastFullCheck() const { return last_full_check_; }

  // RegBase + Uid.
  std::string SettingsKey() const { return RegBase + Uid; }
  // Where this installation's state is kept, as Uid now names it: below SettingsKey, or
  // nowhere while Uid is empty.
  TInstallationKey StateKey() const;
  // Where what the trust anchor has accepted is kept: the anchor is the program's own
  // public keys with the uid of its own document (LocalUid), which no remote document
  // changes, so neither does the key: RegBase + "Trust\" + a hash of them. None without
  // public keys.
  TInstallationKey AnchorKey() const;

  // Why the program's own options document could not be read (it exists, but not as an
  // options document); empty when it was read, or there is none. A run then ends as failed
  // with this reason: options read only in part are not the operator's.
  std::string LocalOptionsFault;

  // Reads HomeDir, LastUpdate and LastFullCheck in that order; a missing or empty value
  // leaves its field alone. Throws the date conversion error of a stored date that does
  // not read, with the values read before it kept.
  void LoadState();

  // When `folder` differs from HomeDir as passed, HomeDir becomes `folder` with the
  // platform's separator appended if missing, and is stored.
  void SetHomeDir(const std::string& folder);
  // The same for this process only: nothing is stored (a run on another folder than the
  // installation's, as the console updater's --home asks).
  void SetHomeDirForThisRun(const std::string& folder);

  // The folder the stored file records (the patch list's sizes and dates) were made for:
  // they may be trusted only for that folder. Stored as "RecordsHome"; state from before
  // it was stored is that of the stored HomeDir.
  const std::string& RecordsHome() const { return records_home_; }
  void SetRecordsHome(const std::string& folder);
  // Stores the date when it differs from the current one by a millisecond or more.
  void SetLastUpdate(TDateTime value);
  void SetLastFullCheck(TDateTime value);

  // False when FullCheckDays <= 0; otherwise whether the whole days between now and
  // LastFullCheck (either direction) reach FullCheckDays.
  bool IsFullCheckDue() const;

  // Whether a mask of the hard (soft) check list matches the whole relative name.
  bool IsHardChecked(const std::string& name) const;
  bool IsSoftChecked(const std::string& name) const;

  // Deletes this installation's stored state: every subkey this program keeps there, then
  // the settings key, and what its trust anchor has accepted. Failures are ignored; the
  // fields in memory stay.
  void ClearState();

 private:
  void StoreDate(TStateValue value_name, TDateTime value, TDateTime& field);

  std::string home_dir_;
  std::string records_home_;
  TDateTime last_update_ = 0;
  TDateTime last_full_check_ = 0;
};

// The one object of the program, created on first use with the current user's store and
// kDefaultRegBase.
TUpdaterOptions& UpdaterOptions();
// Destroys it at program end; the next UpdaterOptions() call would create a new one.
void DestroyUpdaterOptions();

// Reads the program's own options document: `file` when it exists, else `built_in` (the
// document carried in the program; empty: none). A document that exists but cannot be read
// sets LocalOptionsFault (whatever was applied before the fault stays applied).
void LoadLocalOptions(TUpdaterOptions& options, const std::string& file, std::string_view built_in);

// Whether `folder`, read back from the stored state, may be the home folder of the
// installation kept under `key`: an absolute path of plain names, no system folder, no
// link on its way, an existing folder, and one whose marker says this installation made
// it its home (home_marker.h). The stored state is outside input: anything less and the
// folder is not used.
bool IsUsableStoredHome(const std::string& folder, const TInstallationKey& key);

// The home folder rule of window creation: LoadState, then, unless RestoreHomeDir is set
// and the stored HomeDir IsUsableStoredHome, SetHomeDir with the folder of
// `executable_path` (noted as this installation's home in its marker when RestoreHomeDir
// is set, so that a later start from elsewhere comes back to it). The home folder is fixed
// even when LoadState throws; its error is passed on afterwards.
void ApplyHomeDirRule(TUpdaterOptions& options, const std::string& executable_path,
                      bool store = true);

}  // namespace quor
