#include "config/updater_options.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "config/home_marker.h"
#include "config/stored_date.h"
#include "shell/contained_path.h"
#include "shell/file_error.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/system_folders.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

// TDateTime counts in days, and a day has 24 * 60 * 60 * 1000 = 86400000 milliseconds.
constexpr double kOneMillisecond = 1.0 / 86400000.0;

bool MatchesAny(const std::vector<TMaskPair>& masks, const std::string& name) {
  for (const TMaskPair& mask : masks) {
    if (mask.Matches(name)) return true;
  }
  return false;
}

// The one slot shared by UpdaterOptions and DestroyUpdaterOptions; being local, it is initialized
// at the first call, whatever the order of other static objects.
std::unique_ptr<TUpdaterOptions>& Instance() {
  static std::unique_ptr<TUpdaterOptions> instance;
  return instance;
}

}  // namespace

TUpdaterOptions::TUpdaterOptions(quor::RegRoot root, std::string reg_base)
    : RegRoot(root), RegBase(std::move(reg_base)) {
  Reset();
  // A stored date that does not parse throws out of the constructor, so UpdaterOptions() leaves
  // its slot empty and tries again on its next call.
  LoadState();
}

TInstallationKey TUpdaterOptions::StateKey() const {
  return Uid.empty() ? TInstallationKey() : TInstallationKey(RegRoot, SettingsKey());
}

TInstallationKey TUpdaterOptions::AnchorKey() const {
  if (PublicKeys.empty()) return {};
  // In any order the document lists them, the same keys are the same anchor.
  std::vector<std::string> keys = PublicKeys;
  std::sort(keys.begin(), keys.end());
  std::string anchor;
  for (const std::string& key : keys) anchor += key + "\n";
  anchor += "uid " + LocalUid;
  return TInstallationKey(RegRoot, RegBase + "Trust\\" + TextHash16(anchor));
}

void TUpdaterOptions::LoadState() {
  const TInstallationKey key = StateKey();
  std::string text;
  if (key.Read(TStateValue::HomeDir, text) && !text.empty()) {
    home_dir_ = text;
    // State stored before the folder was stored with it is that of the stored folder.
    records_home_ = text;
  }
  if (key.Read(TStateValue::RecordsHome, text) && !text.empty()) records_home_ = text;
  if (key.Read(TStateValue::LastUpdate, text) && !text.empty())
    last_update_ = StoredDateFormat.Parse(text);
  if (key.Read(TStateValue::LastFullCheck, text) && !text.empty())
    last_full_check_ = StoredDateFormat.Parse(text);
}

void TUpdaterOptions::SetHomeDir(const std::string& folder) {
  if (folder == home_dir_) return;
  SetHomeDirForThisRun(folder);
  StateKey().Write(TStateValue::HomeDir, home_dir_);
}

void TUpdaterOptions::SetHomeDirForThisRun(const std::string& folder) {
  home_dir_ = folder;
  // On POSIX a folder text may end in either separator; both are read as one.
  if (home_dir_.empty() || (home_dir_.back() != kPathDelim && home_dir_.back() != '\\'))
    home_dir_ += kPathDelim;
}

void TUpdaterOptions::SetRecordsHome(const std::string& folder) {
  if (folder == records_home_) return;
  records_home_ = folder;
  StateKey().Write(TStateValue::RecordsHome, folder);
}

void TUpdaterOptions::StoreDate(TStateValue value_name, TDateTime value, TDateTime& field) {
  if (std::fabs(value - field) < kOneMillisecond) return;
  field = value;
  StateKey().Write(value_name, StoredDateFormat.Format(value));
}

void TUpdaterOptions::SetLastUpdate(TDateTime value) {
  StoreDate(TStateValue::LastUpdate, value, last_update_);
}

void TUpdaterOptions::SetLastFullCheck(TDateTime value) {
  StoreDate(TStateValue::LastFullCheck, value, last_full_check_);
}

bool TUpdaterOptions::IsFullCheckDue() const {
  if (FullCheckDays <= 0) return false;
  // Partial days are dropped: with FullCheckDays at 7, a gap of 6.9 days gives 6 and is not due,
  // 7.0 is.
  return std::trunc(std::fabs(NowLocal() - last_full_check_)) >= FullCheckDays;
}

bool TUpdaterOptions::IsHardChecked(const std::string& name) const {
  return MatchesAny(HardCheckMasks, name);
}

bool TUpdaterOptions::IsSoftChecked(const std::string& name) const {
  return MatchesAny(SoftCheckMasks, name);
}

void TUpdaterOptions::ClearState() {
  StateKey().DeleteAll();
  AnchorKey().DeleteAll();
}

TUpdaterOptions& UpdaterOptions() {
  std::unique_ptr<TUpdaterOptions>& instance = Instance();
  if (!instance)
    instance = std::make_unique<TUpdaterOptions>(RegRoot::CurrentUser, kDefaultRegBase);
  return *instance;
}

void DestroyUpdaterOptions() {
  // References obtained earlier from UpdaterOptions() dangle after this.
  Instance().reset();
}

void LoadLocalOptions(TUpdaterOptions& options, const std::string& file,
                      std::string_view built_in) {
  options.LocalOptionsFault.clear();
  try {
    if (FileExists(file)) {
      TFileStream stream(file, TFileMode::ReadDenyWrite);
      options.LoadFromStream(stream, TOptionsSource::Local);
    } else if (!built_in.empty()) {
      TMemoryStream stream(built_in);
      options.LoadFromStream(stream, TOptionsSource::Local);
    }
  } catch (const TFileError& error) {
    options.LocalOptionsFault = error.what();  // it names the file
  } catch (const std::exception& error) {
    options.LocalOptionsFault =
        (FileExists(file) ? "\"" + file + "\": " : std::string()) + error.what();
  }
}

bool IsUsableStoredHome(const std::string& folder, const TInstallationKey& key) {
  std::string root;
  std::string below;
  if (!key.Exists() || !SplitAbsoluteFolder(folder, root, below) || IsSystemFolder(folder) ||
      !DirectoryExists(folder))
    return false;
  // Every folder on the way, the home folder itself too: a link there could be turned
  // elsewhere once this check is done.
  if (RunsThroughLink(TContainedPath{root, below + kPathDelim + kHomeMarkerName})) return false;
  return THomeMarker::Read(folder).Names(key.Path());
}

void ApplyHomeDirRule(TUpdaterOptions& options, const std::string& executable_path, bool store) {
  std::exception_ptr load_error;
  try {
    options.LoadState();
  } catch (...) {
    load_error = std::current_exception();
  }
  const TInstallationKey key = options.StateKey();
  if (!options.RestoreHomeDir() || !IsUsableStoredHome(options.HomeDir(), key)) {
    if (!store) {
      options.SetHomeDirForThisRun(ExtractFileDir(executable_path));
    } else {
      options.SetHomeDir(ExtractFileDir(executable_path));
    }
    // The folder becomes a home this installation may come back to from elsewhere.
    if (store && options.RestoreHomeDir() && key.Exists())
      THomeMarker::Note(options.HomeDir(), key.Path(), std::nullopt);
  }
  if (load_error) std::rethrow_exception(load_error);
}

}  // namespace quor
