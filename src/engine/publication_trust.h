#pragma once
// What the updater trusts of a publication when the program's own options name public
// keys: the patch list, remote options documents and a new updater count only with a
// valid signature by one of them, and the patch list only when it is not older than the
// newest this installation has accepted, nor expired. Without keys nothing is checked.
// What was accepted is kept in the installation's trust records; the digest of a list
// covers every entry's name, checksums, size and strong hash, so a cache that is not the
// accepted list is not used.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/patch_item.h"
#include "state/trust_records.h"
#include "trust/file_signature.h"

namespace quor {

class TPublicationTrust {
 public:
  // Records without a key: nothing is stored, so every serial is accepted.
  TPublicationTrust(const std::vector<std::string>& public_keys, TTrustRecords records);

  bool Required() const { return required_; }

  // Checks a downloaded file against its signature file (nullopt: the server had none).
  // A patch list or an updater must not be older than the highest one accepted, a remote
  // options document not older than the last one accepted from its `address`.
  TSignatureCheck Check(std::string_view content, const std::optional<std::string>& signature,
                        TSignedKind kind, const std::string& address = {}) const;
  // Stores `serial` as the highest accepted of `kind` (a patch list, an updater) when it
  // is higher.
  void RecordAccepted(TSignedKind kind, uint64_t serial) const;
  // The same for the options document accepted from `address`.
  void RecordAcceptedFrom(const std::string& address, uint64_t serial) const;

  // The list terms the stored cache was written from, when `map` (read from that cache)
  // is exactly that list, it is not older than the newest accepted and has not expired.
  std::optional<TSignatureTerms> AcceptedCache(const TPatchMap& map) const;
  // Records that the stored cache now holds `map`, accepted under `terms` (without keys or
  // terms, forgets any such record).
  void RecordCache(const TPatchMap& map, const std::optional<TSignatureTerms>& terms) const;

 private:
  bool required_ = false;
  std::vector<TPublicKey> keys_;
  const TTrustRecords records_;
};

// The first entry of the list without a strong hash (a signed list must give one for
// every file, or its archives could be forged); nullptr when each has one.
const TPatchItem* EntryWithoutStrongHash(const TPatchMap& map);

// What the player is told when a signature check fails (English, one short sentence).
std::string SignatureProblem(TSignedKind kind, TSignatureVerdict verdict);

}  // namespace quor
