#pragma once
// What the installation's stored state keeps of signed publications: the highest serial
// accepted of each kind, and the terms of the list the stored patch list cache was
// written from, "<serial>|<expiry>|<digest>" (the digest covers every entry of that list,
// so a cache that is not that list is not taken for it).

#include <cstdint>
#include <optional>
#include <string>

#include "config/installation_key.h"
#include "trust/file_signature.h"

namespace quor {

// The list the stored cache was written from, as it was accepted.
struct TAcceptedList {
  TSignatureTerms Terms;
  std::string Digest;
};

class TTrustRecords {
 public:
  // No key: nothing is stored, so nothing was ever accepted.
  explicit TTrustRecords(TInstallationKey key);

  // The highest serial accepted of `kind`, 0 when none (options documents keep none). A
  // stored serial that does not read counts as the highest there can be: refusing every
  // publication until the state is cleared beats accepting an old one.
  uint64_t Accepted(TSignedKind kind) const;
  // Stores `serial` as the highest accepted of `kind` when it is higher.
  void RecordAccepted(TSignedKind kind, uint64_t serial) const;

  // The record of the list the stored cache holds; none when there is none, or it does
  // not read.
  std::optional<TAcceptedList> AcceptedList() const;
  void RecordList(const TAcceptedList& list) const;
  // The stored cache then names no accepted list.
  void ForgetList() const;

 private:
  const TInstallationKey key_;
};

}  // namespace quor
