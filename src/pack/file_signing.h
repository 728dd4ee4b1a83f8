#pragma once
// Signing what an operator publishes: the patch list (by a build with a key) and any other
// file the updater checks (`quorpack sign`: an options document, the updater program). The
// signature goes to a file beside the signed one, named like it with ".sig" added.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trust/file_signature.h"
#include "trust/signing_keys.h"

namespace quor {

// A hundred years: longer is no different from never.
inline constexpr uint32_t kMaxExpiresDays = 36500;
// What an updater takes into memory at the most; a larger file is no publication.
inline constexpr int64_t kMaxSignedFileBytes = int64_t{256} << 20;

// The terms of a signature made `now` (seconds since 1970), but for the serial: it stops
// counting `expires_days` whole days later (0: at once), never when none is given. Throws
// std::invalid_argument when the days pass kMaxExpiresDays.
TSignatureTerms PublicationTerms(TSignedKind kind, int64_t now,
                                 std::optional<uint32_t> expires_days);

// What the content is, as far as it tells: a program (MZ or ELF start) is the updater, an
// XML document whose top element is <options> an options document, and one whose top
// element is <list> a patch list. Nullopt for anything else.
std::optional<TSignedKind> InferSignedKind(std::string_view content);

// The kind of the file to sign was not given and cannot be told from its content.
class TUnknownKindError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSignedFile {
  std::string SignaturePath;
  TSignatureTerms Terms;
};

// Signs the file `path` (at most kMaxSignedFileBytes) as `kind`, or as the kind its content
// tells, and writes the signature beside it, replacing any there whole. In a published
// folder (one that holds quorpack's work folder) the serial is that folder's next one and
// is recorded there, under the folder's lock; elsewhere it is the clock's seconds. Throws
// TUnknownKindError, and std::runtime_error naming the file when it cannot be read, is too
// large or the signature cannot be written.
TSignedFile SignFile(const std::string& path, const TSecretKey& key,
                     std::optional<TSignedKind> kind, std::optional<uint32_t> expires_days);

}  // namespace quor
