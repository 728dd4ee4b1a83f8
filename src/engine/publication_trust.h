#pragma once
// What the updater trusts of a publication when the program's own options name public
// keys: the patch list, remote options documents and a new updater count only with a
// valid signature by one of them, and the patch list only when it is not older than the
// newest this installation has accepted, nor expired. Without keys nothing is checked.
//
// Stored with the installation's state (below the settings key):
//   "ListSerial", "UpdaterSerial"  the highest serial accepted of each (decimal)
//   "ListAccepted"                 "<serial>|<expiry>|<digest>" of the list the stored
//                                  patch list cache was written from; the digest covers
//                                  every entry's name, checksums, size and strong hash,
//                                  so a cache that is not that list is not used.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/registry.h"
#include "patch/patch_item.h"
#include "trust/file_signature.h"

namespace quor {

class TPublicationTrust {
 public:
  // `settings_key` empty: nothing is stored, so every serial is accepted.
  TPublicationTrust(const std::vector<std::string>& public_keys, RegRoot root,
                    std::string settings_key);

  bool Required() const { return required_; }

  // Checks a downloaded file against its signature file (nullopt: the server had none).
  // A patch list or an updater must not be older than the highest one accepted.
  TSignatureCheck Check(std::string_view content, const std::optional<std::string>& signature,
                        TSignedKind kind) const;
  // Stores `serial` as the highest accepted of `kind` when it is higher.
  void RecordAccepted(TSignedKind kind, uint64_t serial) const;

  // The list terms the stored cache was written from, when `map` (read from that cache)
  // is exactly that list, it is not older than the newest accepted and has not expired.
  std::optional<TSignatureTerms> AcceptedCache(const TPatchMap& map) const;
  // Records that the stored cache now holds `map`, accepted under `terms` (without keys or
  // terms, forgets any such record).
  void RecordCache(const TPatchMap& map, const std::optional<TSignatureTerms>& terms) const;

 private:
  uint64_t Accepted(TSignedKind kind) const;

  bool required_ = false;
  std::vector<TPublicKey> keys_;
  const RegRoot root_;
  const std::string key_;  // the settings key with a trailing backslash; empty: none
};

// The first entry of the list without a strong hash (a signed list must give one for
// every file, or its archives could be forged); nullptr when each has one.
const TPatchItem* EntryWithoutStrongHash(const TPatchMap& map);

// What the player is told when a signature check fails (English, one short sentence).
std::string SignatureProblem(TSignedKind kind, TSignatureVerdict verdict);

}  // namespace quor
