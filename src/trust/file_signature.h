#pragma once
// Detached signatures of published files. A signature is a small text file published
// beside what it signs (patchlist.xml.sig beside patchlist.xml):
//   QuorUpdater signature 1
//   kind patchlist
//   serial 1765756800
//   expires 1768348800
//   key <base64 public key>
//   signature <base64 Ed25519 signature>
// ("expires" is left out when the file never expires). The signature covers the file's
// exact bytes together with its kind, serial and expiry, so none of them can be changed,
// and a signed options document cannot pass for a patch list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/signing_keys.h"

namespace quor {

// What a signature is for.
enum class TSignedKind { PatchList, Options, Updater };

std::string_view SignedKindName(TSignedKind kind);

inline constexpr std::string_view kSignatureSuffix = ".sig";
// Real signature files are about 200 bytes.
inline constexpr int64_t kMaxSignatureFileBytes = 1024;

struct TSignatureTerms {
  TSignedKind Kind = TSignedKind::PatchList;
  // Grows with every publication; an updater refuses a patch list older than the one it
  // has accepted.
  uint64_t Serial = 0;
  // Seconds since 1970 (UTC) from which the signature no longer counts; 0: never.
  int64_t Expires = 0;
};

// The signature file for `content`.
std::string SignContent(std::string_view content, const TSignatureTerms& terms,
                        const TSecretKey& key);

// The outcome of checking a file against its signature, in the order they are checked.
enum class TSignatureVerdict {
  Valid,
  Missing,     // the server has no signature for the file
  Malformed,   // the signature file is not one
  WrongKind,   // it signs another kind of file
  UnknownKey,  // it is made with a key the updater does not trust
  Forged,      // it does not match the file (the file or the signature was changed)
  RolledBack,  // its serial is lower than one already accepted
  Expired,     // its expiry has passed
};

struct TSignatureCheck {
  TSignatureVerdict Verdict = TSignatureVerdict::Malformed;
  TSignatureTerms Terms;  // as signed; meaningful when Valid
};

// Checks `content` against the signature file's text. `lowest_serial`: the lowest serial
// still accepted; `now`: seconds since 1970 (UTC).
TSignatureCheck CheckSignature(std::string_view content, std::string_view signature_file,
                               TSignedKind kind, const std::vector<TPublicKey>& keys,
                               uint64_t lowest_serial, int64_t now);

// Seconds since 1970 (UTC) now.
int64_t UnixNow();

}  // namespace quor
