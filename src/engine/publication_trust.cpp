#include "engine/publication_trust.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "shell/number_text.h"
#include "shell/text_utils.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {

const char* SerialValue(TSignedKind kind) {
  return kind == TSignedKind::Updater ? "UpdaterSerial" : "ListSerial";
}

std::optional<uint64_t> ParseStoredNumber(std::string_view text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A digest of what the list says of each file, in name order (the map's own order
// depends on how it was filled).
std::string MapDigest(const TPatchMap& map) {
  std::vector<const TPatchItem*> items;
  items.reserve(map.Count());
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
    items.push_back(item);
  std::sort(items.begin(), items.end(), [](const TPatchItem* a, const TPatchItem* b) {
    return a->Original.FileName < b->Original.FileName;
  });
  TStrongHasher hasher;
  for (const TPatchItem* item : items) {
    const std::string entry =
        item->Original.FileName + "|" + FormatHex8(item->Checksum) + "|" +
        FormatHex8(item->Original.Checksum) + "|" + std::to_string(item->Original.Size) + "|" +
        (item->StrongHash ? FormatFileHash(*item->StrongHash) : std::string()) + "\n";
    hasher.Update(entry.data(), entry.size());
  }
  return FormatFileHash(hasher.Finish());
}

}  // namespace

TPublicationTrust::TPublicationTrust(const std::vector<std::string>& public_keys, RegRoot root,
                                     std::string settings_key)
    : required_(!public_keys.empty()),
      root_(root),
      key_(settings_key.empty() ? std::string() : settings_key + "\\") {
  // A text that is no key stays required and verifies nothing: a typing error in the
  // options must not turn the checks off.
  for (const std::string& text : public_keys) {
    if (const std::optional<TPublicKey> key = ParsePublicKey(text)) keys_.push_back(*key);
  }
}

uint64_t TPublicationTrust::Accepted(TSignedKind kind) const {
  std::string text;
  if (key_.empty() || !ReadRegString(root_, key_ + SerialValue(kind), text)) return 0;
  // A stored value that does not read is taken as the highest there can be: refusing
  // every list until the state is cleared beats accepting an old one.
  return ParseStoredNumber(text).value_or(UINT64_MAX);
}

TSignatureCheck TPublicationTrust::Check(std::string_view content,
                                         const std::optional<std::string>& signature,
                                         TSignedKind kind) const {
  if (!signature) return {.Verdict = TSignatureVerdict::Missing, .Terms = {}};
  const uint64_t lowest = kind == TSignedKind::Options ? 0 : Accepted(kind);
  return CheckSignature(content, *signature, kind, keys_, lowest, UnixNow());
}

void TPublicationTrust::RecordAccepted(TSignedKind kind, uint64_t serial) const {
  if (key_.empty() || kind == TSignedKind::Options || serial <= Accepted(kind)) return;
  WriteRegString(root_, key_ + SerialValue(kind), std::to_string(serial));
}

std::optional<TSignatureTerms> TPublicationTrust::AcceptedCache(const TPatchMap& map) const {
  std::string text;
  if (key_.empty() || !ReadRegString(root_, key_ + "ListAccepted", text)) return std::nullopt;
  const std::vector<std::string> fields = SplitText('|', text);  // [0] is the whole text
  if (fields.size() != 4) return std::nullopt;
  const std::optional<uint64_t> serial = ParseStoredNumber(fields[1]);
  const std::optional<uint64_t> expires = ParseStoredNumber(fields[2]);
  if (!serial || !expires || *expires > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  TSignatureTerms terms{
      .Kind = TSignedKind::PatchList, .Serial = *serial, .Expires = static_cast<int64_t>(*expires)};
  // An expired list is not kept alive by a server (or anyone on the way) answering "not
  // modified".
  if (terms.Serial < Accepted(TSignedKind::PatchList) ||
      (terms.Expires != 0 && UnixNow() >= terms.Expires) || fields[3] != MapDigest(map) ||
      EntryWithoutStrongHash(map))
    return std::nullopt;
  return terms;
}

void TPublicationTrust::RecordCache(const TPatchMap& map,
                                    const std::optional<TSignatureTerms>& terms) const {
  if (key_.empty()) return;
  if (!required_ || !terms) {
    // Emptied, not deleted (the store deletes keys, not values): it then names no list.
    std::string text;
    if (ReadRegString(root_, key_ + "ListAccepted", text) && !text.empty())
      WriteRegString(root_, key_ + "ListAccepted", "");
    return;
  }
  WriteRegString(
      root_, key_ + "ListAccepted",
      std::to_string(terms->Serial) + "|" + std::to_string(terms->Expires) + "|" + MapDigest(map));
}

const TPatchItem* EntryWithoutStrongHash(const TPatchMap& map) {
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
    if (!item->StrongHash) return item;
  }
  return nullptr;
}

std::string SignatureProblem(TSignedKind kind, TSignatureVerdict verdict) {
  const char* what = kind == TSignedKind::PatchList ? "The patch list"
                     : kind == TSignedKind::Options ? "The options document"
                                                    : "The new updater";
  const char* problem = "";
  switch (verdict) {
    case TSignatureVerdict::Valid:
      problem = " is signed";
      break;
    case TSignatureVerdict::Missing:
      problem = " is not signed";
      break;
    case TSignatureVerdict::Malformed:
      problem = "'s signature cannot be read";
      break;
    case TSignatureVerdict::WrongKind:
      problem = "'s signature belongs to another file";
      break;
    case TSignatureVerdict::UnknownKey:
      problem = " is signed by an unknown key";
      break;
    case TSignatureVerdict::Forged:
      problem = " does not match its signature";
      break;
    case TSignatureVerdict::RolledBack:
      problem = " is older than the one already installed";
      break;
    case TSignatureVerdict::Expired:
      problem = "'s signature has expired";
      break;
  }
  return std::string(what) + problem;
}

}  // namespace quor
