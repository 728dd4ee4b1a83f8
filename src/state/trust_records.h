#pragma once
// What is kept of signed publications. The highest serial accepted of each kind belongs
// to the trust anchor (the program's own public keys with its own document's uid), not to
// the installation's uid, which a remote document can change: a document that names
// another uid would otherwise point the run at a state that has accepted nothing. A
// remote options document's serial is kept per address it came from. The terms of the
// list the stored patch list cache was written from, "<serial>|<expiry>|<digest>" (the
// digest covers every entry of that list, so a cache that is not that list is not taken
// for it), stay with the installation, as the cache does.

#include <cstddef>
#include <cstdint>
#include <map>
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
  // Remote options documents a run can meet over the years: the serials of more addresses
  // are not kept (the lowest goes to make room).
  static constexpr size_t kMaxOptionsAddresses = 64;

  // `installation`: the installation's key; `anchor`: the trust anchor's. No key: nothing
  // is stored there, so nothing was ever accepted.
  TTrustRecords(TInstallationKey installation, TInstallationKey anchor);

  // The highest serial accepted of a patch list or an updater, 0 when none (options
  // documents: see AcceptedFrom). A serial kept with the installation by earlier versions
  // still counts as a floor. A stored serial that does not read counts as the highest there
  // can be: refusing every publication until the state is cleared beats accepting an old
  // one.
  uint64_t Accepted(TSignedKind kind) const;
  // Stores `serial` as the anchor's highest accepted of `kind` when it is higher.
  void RecordAccepted(TSignedKind kind, uint64_t serial) const;
  // The highest serial of a remote options document accepted from `address`, 0 when none;
  // the highest there can be when the kept serials do not read.
  uint64_t AcceptedFrom(const std::string& address) const;
  void RecordAcceptedFrom(const std::string& address, uint64_t serial) const;

  // The record of the list the stored cache holds; none when there is none, or it does
  // not read.
  std::optional<TAcceptedList> AcceptedList() const;
  void RecordList(const TAcceptedList& list) const;
  // The stored cache then names no accepted list.
  void ForgetList() const;

 private:
  // The serials kept per address (by a hash of it); nullopt when they do not read.
  std::optional<std::map<std::string, uint64_t>> OptionsSerials() const;

  const TInstallationKey key_;
  const TInstallationKey anchor_;
};

}  // namespace quor
