/*
 * Turns enumerators into paths below one settings key and passes them to the registry helpers.
 * Operations on the store ask Exists() first, because an empty settings key would give a path such
 * as "\Swaps", whose empty key part names the store's root. Value paths are split again at the
 * last backslash, while visiting and writing a list use its path whole.
 */
#include "config/installation_key.h"

#include <utility>

namespace quor {
namespace {

// The stored names, as earlier versions stored them.
const char* Name(TStateValue value) {
  switch (value) {
    case TStateValue::HomeDir:
      return "HomeDir";
    case TStateValue::RecordsHome:
      return "RecordsHome";
    case TStateValue::LastUpdate:
      return "LastUpdate";
    case TStateValue::LastFullCheck:
      return "LastFullCheck";
    case TStateValue::Swaps:
      return "Swaps";
    case TStateValue::ListSerial:
      return "ListSerial";
    case TStateValue::UpdaterSerial:
      return "UpdaterSerial";
    case TStateValue::ListAccepted:
      return "ListAccepted";
  }
  return "";
}

const char* Name(TStateList list) {
  // A new list needs a case here: the empty name below would end the path in a backslash, which
  // DeleteRegKey takes as the settings key itself.
  switch (list) {
    case TStateList::PatchList:
      return "PatchList";
    case TStateList::Partial:
      return "Partial";
    case TStateList::OptionsSerials:
      return "OptionsSerials";
  }
  return "";
}

// DeleteAll walks this, so a list left out would stay as a subkey and keep the settings key alive.
constexpr TStateList kEveryList[] = {TStateList::PatchList, TStateList::Partial,
                                     TStateList::OptionsSerials};

}  // namespace

TInstallationKey::TInstallationKey(RegRoot root, std::string settings_key)
    : root_(root), settings_key_(std::move(settings_key)) {}

std::string TInstallationKey::ValuePath(TStateValue value) const {
  return settings_key_ + "\\" + Name(value);
}

std::string TInstallationKey::ListPath(TStateList list) const {
  return settings_key_ + "\\" + Name(list);
}

bool TInstallationKey::Read(TStateValue value, std::string& text) const {
  text.clear();
  return Exists() && ReadRegString(root_, ValuePath(value), text);
}

bool TInstallationKey::Write(TStateValue value, const std::string& text) const {
  return Exists() && WriteRegString(root_, ValuePath(value), text);
}

void TInstallationKey::Flush() const {
  if (Exists()) FlushRegKey(root_, settings_key_);
}

bool TInstallationKey::Visit(TStateList list, size_t max_values, const TVisitor& visit) const {
  if (!Exists()) return true;
  size_t shown = 0;
  bool within = true;
  // With max_values 2, a list of two gives true; a third value ends the walk unshown and gives
  // false.
  VisitRegStrings(root_, ListPath(list), [&](std::string_view name, std::string&& text) {
    if (shown == max_values) {
      within = false;
      return false;
    }
    ++shown;
    visit(name, std::move(text));
    return true;
  });
  return within;
}

void TInstallationKey::Replace(TStateList list, const std::vector<TRegString>& values) const {
  if (!Exists()) return;
  // WriteRegStrings merges into the key, so old values not named in `values` would otherwise
  // survive.
  Delete(list);
  if (!values.empty()) WriteRegStrings(root_, ListPath(list), values);
}

void TInstallationKey::Update(TStateList list, const std::vector<TRegString>& set,
                              const std::vector<std::string>& remove) const {
  // An empty change stops here, since the POSIX store would create the key's folder even for that.
  if (Exists() && (!set.empty() || !remove.empty()))
    ChangeRegStrings(root_, ListPath(list), set, remove);
}

void TInstallationKey::Delete(TStateList list) const {
  if (Exists()) DeleteRegKey(root_, ListPath(list));
}

void TInstallationKey::DeleteAll() const {
  if (!Exists()) return;
  // A key with a subkey cannot be deleted, so the lists go first.
  for (const TStateList list : kEveryList) Delete(list);
  DeleteRegKey(root_, settings_key_);
}

}  // namespace quor
