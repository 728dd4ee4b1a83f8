#include "state/trust_records.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/text_utils.h"

namespace quor {
namespace {

std::optional<TStateValue> SerialValue(TSignedKind kind) {
  switch (kind) {
    case TSignedKind::PatchList:
      return TStateValue::ListSerial;
    case TSignedKind::Updater:
      return TStateValue::UpdaterSerial;
    case TSignedKind::Options:
      break;
  }
  return std::nullopt;
}

std::optional<uint64_t> ParseStoredNumber(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TTrustRecords::TTrustRecords(TInstallationKey installation, TInstallationKey anchor)
    : key_(std::move(installation)), anchor_(std::move(anchor)) {}

uint64_t TTrustRecords::Accepted(TSignedKind kind) const {
  const std::optional<TStateValue> value = SerialValue(kind);
  if (!value) return 0;
  uint64_t highest = 0;
  for (const TInstallationKey* key : {&anchor_, &key_}) {
    std::string text;
    if (key->Read(*value, text))
      highest = std::max(highest, ParseStoredNumber(text).value_or(UINT64_MAX));
  }
  return highest;
}

void TTrustRecords::RecordAccepted(TSignedKind kind, uint64_t serial) const {
  const std::optional<TStateValue> value = SerialValue(kind);
  if (!value || !anchor_.Exists()) return;
  std::string text;
  if (anchor_.Read(*value, text) && ParseStoredNumber(text).value_or(UINT64_MAX) >= serial) return;
  anchor_.Write(*value, std::to_string(serial));
}

std::optional<std::map<std::string, uint64_t>> TTrustRecords::OptionsSerials() const {
  std::map<std::string, uint64_t> serials;
  bool readable = true;
  const bool whole = anchor_.Visit(TStateList::OptionsSerials, kMaxOptionsAddresses,
                                   [&](std::string_view name, std::string&& text) {
                                     const std::optional<uint64_t> serial = ParseStoredNumber(text);
                                     if (!serial) readable = false;
                                     serials[std::string(name)] = serial.value_or(0);
                                   });
  if (!whole || !readable) return std::nullopt;
  return serials;
}

uint64_t TTrustRecords::AcceptedFrom(const std::string& address) const {
  const std::optional<std::map<std::string, uint64_t>> serials = OptionsSerials();
  if (!serials) return UINT64_MAX;
  const auto found = serials->find(TextHash16(address));
  return found == serials->end() ? 0 : found->second;
}

void TTrustRecords::RecordAcceptedFrom(const std::string& address, uint64_t serial) const {
  if (!anchor_.Exists()) return;
  std::optional<std::map<std::string, uint64_t>> serials = OptionsSerials();
  if (!serials) return;  // they stay as they are: every document refused until cleared
  const std::string name = TextHash16(address);
  if (const auto found = serials->find(name); found != serials->end() && found->second >= serial)
    return;
  (*serials)[name] = serial;
  while (serials->size() > kMaxOptionsAddresses) {
    auto lowest = serials->end();
    for (auto it = serials->begin(); it != serials->end(); ++it) {
      if (it->first != name && (lowest == serials->end() || it->second < lowest->second))
        lowest = it;
    }
    serials->erase(lowest);
  }
  std::vector<TRegString> values;
  for (const auto& [each, each_serial] : *serials)
    values.push_back({each, std::to_string(each_serial)});
  anchor_.Replace(TStateList::OptionsSerials, values);
}

std::optional<TAcceptedList> TTrustRecords::AcceptedList() const {
  std::string text;
  if (!key_.Read(TStateValue::ListAccepted, text)) return std::nullopt;
  const std::vector<std::string> fields = SplitText('|', text);  // [0] is the whole text
  if (fields.size() != 4) return std::nullopt;
  const std::optional<uint64_t> serial = ParseStoredNumber(fields[1]);
  const std::optional<uint64_t> expires = ParseStoredNumber(fields[2]);
  if (!serial || !expires || *expires > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return TAcceptedList{.Terms = {.Kind = TSignedKind::PatchList,
                                 .Serial = *serial,
                                 .Expires = static_cast<int64_t>(*expires)},
                       .Digest = fields[3]};
}

void TTrustRecords::RecordList(const TAcceptedList& list) const {
  key_.Write(TStateValue::ListAccepted, std::to_string(list.Terms.Serial) + "|" +
                                            std::to_string(list.Terms.Expires) + "|" + list.Digest);
}

void TTrustRecords::ForgetList() const {
  // Emptied, not deleted (the store deletes keys, not values): it then names no list.
  std::string text;
  if (key_.Read(TStateValue::ListAccepted, text) && !text.empty())
    key_.Write(TStateValue::ListAccepted, "");
}

}  // namespace quor
