#include "config/updater_options.h"

#include <cmath>
#include <exception>
#include <memory>

#include "config/stored_date.h"
#include "shell/file_utils.h"

namespace quor {
namespace {

constexpr double kOneMillisecond = 1.0 / 86400000.0;

bool MatchesAny(const std::vector<TMaskPair>& masks, const std::string& name) {
  for (const TMaskPair& mask : masks) {
    if (mask.Matches(name)) return true;
  }
  return false;
}

std::unique_ptr<TUpdaterOptions>& Instance() {
  static std::unique_ptr<TUpdaterOptions> instance;
  return instance;
}

}  // namespace

TUpdaterOptions::TUpdaterOptions(quor::RegRoot root, std::string reg_base)
    : RegRoot(root), RegBase(std::move(reg_base)) {
  Reset();
  LoadState();
}

TInstallationKey TUpdaterOptions::StateKey() const {
  return Uid.empty() ? TInstallationKey() : TInstallationKey(RegRoot, SettingsKey());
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
}

TUpdaterOptions& UpdaterOptions() {
  std::unique_ptr<TUpdaterOptions>& instance = Instance();
  if (!instance)
    instance = std::make_unique<TUpdaterOptions>(RegRoot::CurrentUser, kDefaultRegBase);
  return *instance;
}

void DestroyUpdaterOptions() {
  Instance().reset();
}

void ApplyHomeDirRule(TUpdaterOptions& options, const std::string& executable_path) {
  std::exception_ptr load_error;
  try {
    options.LoadState();
  } catch (...) {
    load_error = std::current_exception();
  }
  if (!options.RestoreHomeDir() || !DirectoryExists(options.HomeDir()))
    options.SetHomeDir(ExtractFileDir(executable_path));
  if (load_error) std::rethrow_exception(load_error);
}

}  // namespace quor
