#include "state/trust_records.h"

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

TTrustRecords::TTrustRecords(TInstallationKey key) : key_(std::move(key)) {}

uint64_t TTrustRecords::Accepted(TSignedKind kind) const {
  const std::optional<TStateValue> value = SerialValue(kind);
  std::string text;
  if (!value || !key_.Read(*value, text)) return 0;
  return ParseStoredNumber(text).value_or(UINT64_MAX);
}

void TTrustRecords::RecordAccepted(TSignedKind kind, uint64_t serial) const {
  const std::optional<TStateValue> value = SerialValue(kind);
  if (!value || !key_.Exists() || serial <= Accepted(kind)) return;
  key_.Write(*value, std::to_string(serial));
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
