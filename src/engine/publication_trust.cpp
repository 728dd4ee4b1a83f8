/*
 * Decides whether a downloaded publication counts and whether a stored list can still be used.
 * Check reads the lowest serial allowed from the trust records and hands it to CheckSignature with
 * the parsed keys; the Record methods later raise that floor. RecordCache stores a list's terms
 * beside a digest of its entries, and AcceptedCache recomputes the digest to recognise the same
 * list. Nothing here acts on a refusal: callers get a verdict or an empty result.
 */
#include "engine/publication_trust.h"

#include <algorithm>
#include <utility>

#include "shell/number_text.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {

// A digest of what the list says of each file, in name order (the map's own order
// depends on how it was filled).
std::string MapDigest(const TPatchMap& map) {
  // Pointers into the map, so it must not change until the digest is finished.
  std::vector<const TPatchItem*> items;
  items.reserve(map.Count());
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
    items.push_back(item);
  std::sort(items.begin(), items.end(), [](const TPatchItem* a, const TPatchItem* b) {
    return a->Original.FileName < b->Original.FileName;
  });
  TStrongHasher hasher;
  for (const TPatchItem* item : items) {
    // Changing a field, a separator or their order makes digests already stored stop matching, so
    // AcceptedCache refuses those caches until RecordCache runs again. An entry without a strong
    // hash ends in "|" and a newline.
    const std::string entry =
        item->Original.FileName + "|" + FormatHex8(item->Checksum) + "|" +
        FormatHex8(item->Original.Checksum) + "|" + std::to_string(item->Original.Size) + "|" +
        (item->StrongHash ? FormatFileHash(*item->StrongHash) : std::string()) + "\n";
    hasher.Update(entry.data(), entry.size());
  }
  return FormatFileHash(hasher.Finish());
}

}  // namespace

TPublicationTrust::TPublicationTrust(const std::vector<std::string>& public_keys,
                                     TTrustRecords records)
    : required_(!public_keys.empty()), records_(std::move(records)) {
  // A text that is no key stays required and verifies nothing: a typing error in the
  // options must not turn the checks off.
  for (const std::string& text : public_keys) {
    if (const std::optional<TPublicKey> key = ParsePublicKey(text)) keys_.push_back(*key);
  }
}

TSignatureCheck TPublicationTrust::Check(std::string_view content,
                                         const std::optional<std::string>& signature,
                                         TSignedKind kind, const std::string& address) const {
  // Returned whether or not keys are configured; Required() tells the two situations apart.
  if (!signature) return {.Verdict = TSignatureVerdict::Missing, .Terms = {}};
  // Options serials are counted per address: serial 7 accepted from one address does not hold back
  // serial 3 from another.
  const uint64_t lowest =
      kind == TSignedKind::Options ? records_.AcceptedFrom(address) : records_.Accepted(kind);
  return CheckSignature(content, *signature, kind, keys_, lowest, UnixNow());
}

// The serial is taken as given, so call this only after Check found it Valid: it becomes the floor
// for later checks.
void TPublicationTrust::RecordAccepted(TSignedKind kind, uint64_t serial) const {
  records_.RecordAccepted(kind, serial);
}

void TPublicationTrust::RecordAcceptedFrom(const std::string& address, uint64_t serial) const {
  records_.RecordAcceptedFrom(address, serial);
}

std::optional<TSignatureTerms> TPublicationTrust::AcceptedCache(const TPatchMap& map) const {
  const std::optional<TAcceptedList> list = records_.AcceptedList();
  if (!list) return std::nullopt;
  // An expired list is not kept alive by a server (or anyone on the way) answering "not
  // modified".
  const TSignatureTerms& terms = list->Terms;
  // An equal serial passes: with 5 accepted, a stored 5 is used and a stored 4 is not. Expires 0
  // means no end; otherwise the list is already expired at that very second. The digest, which
  // walks and sorts the whole map, comes after these cheap tests.
  if (terms.Serial < records_.Accepted(TSignedKind::PatchList) ||
      (terms.Expires != 0 && UnixNow() >= terms.Expires) || list->Digest != MapDigest(map) ||
      EntryWithoutStrongHash(map))
    return std::nullopt;
  return terms;
}

void TPublicationTrust::RecordCache(const TPatchMap& map,
                                    const std::optional<TSignatureTerms>& terms) const {
  if (!required_ || !terms) {
    records_.ForgetList();
    return;
  }
  records_.RecordList({.Terms = *terms, .Digest = MapDigest(map)});
}

const TPatchItem* EntryWithoutStrongHash(const TPatchMap& map) {
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
    if (!item->StrongHash) return item;
  }
  return nullptr;
}

std::string SignatureProblem(TSignedKind kind, TSignatureVerdict verdict) {
  // Any further kind would be called the updater until it gets a branch here.
  const char* what = kind == TSignedKind::PatchList ? "The patch list"
                     : kind == TSignedKind::Options ? "The options document"
                                                    : "The new updater";
  // Each ending brings its own leading space or "'s", since it is joined directly to the subject.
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
