#pragma once
// The strong hash of a published file: BLAKE2b with a 32-byte output. The patch list
// writes it as 64 lower-case hexadecimal digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// libsodium's state, named here so that this header needs no sodium.h.
struct crypto_generichash_blake2b_state;

namespace quor {

using TFileHash = std::array<uint8_t, 32>;

// Fed in pieces as a file is read or written; Finish gives the hash once.
class TStrongHasher {
 public:
  TStrongHasher();
  ~TStrongHasher();
  TStrongHasher(const TStrongHasher&) = delete;
  TStrongHasher& operator=(const TStrongHasher&) = delete;

  void Update(const void* data, size_t size);
  TFileHash Finish();

 private:
  std::unique_ptr<crypto_generichash_blake2b_state> state_;
};

TFileHash HashBytes(std::string_view bytes);

std::string FormatFileHash(const TFileHash& hash);
// Exactly 64 hexadecimal digits, either case; nullopt otherwise.
std::optional<TFileHash> ParseFileHash(std::string_view text);

}  // namespace quor
