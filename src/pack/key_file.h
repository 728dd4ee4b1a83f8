#pragma once
// The operator's secret key file, made by `quorpack keygen` and read to sign. Its text is
// TSecretKey's file format; the file is private to its owner (see private_file.h).

#include <string>

#include "trust/signing_keys.h"

namespace quor {

// A real key file is about 120 bytes; anything much larger is not one.
inline constexpr size_t kMaxKeyFileBytes = 4096;

// Makes a new key and writes it to `path`, which must not exist: a key file is never
// overwritten. Throws TAlreadyExistsError (private_file.h) naming the file when it
// exists, std::runtime_error naming it when it cannot be written.
TSecretKey CreateKeyFile(const std::string& path);

// The key in `path`. Throws std::runtime_error naming the file (never quoting it) when it
// cannot be read, is a link, is not private to its owner or not owned by the user running
// (natively), or is not an intact key file.
TSecretKey ReadKeyFile(const std::string& path);

// The line an options document takes to trust the key: <public_key>BASE64</public_key>.
std::string PublicKeyElement(const TPublicKey& key);

}  // namespace quor
