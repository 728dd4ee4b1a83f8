/*
 * Computes BLAKE2b hashes piece by piece and converts them to and from hexadecimal text. A hasher
 * serves one hash: construction starts the state, Update calls feed it in order, and Finish closes
 * it. HashBytes runs that sequence for data already in memory.
 */
#include "trust/strong_hash.h"

#include <sodium.h>

#include "trust/sodium_library.h"

namespace quor {

TStrongHasher::TStrongHasher() : state_(std::make_unique<crypto_generichash_blake2b_state>()) {
  RequireSodium();
  // A null key of length 0 selects plain, unkeyed hashing. The output length enters the initial
  // state, so it must match the one Finish passes.
  crypto_generichash_blake2b_init(state_.get(), nullptr, 0, std::tuple_size_v<TFileHash>);
}

// Defined here because unique_ptr needs the complete state type to delete it.
TStrongHasher::~TStrongHasher() = default;

void TStrongHasher::Update(const void* data, size_t size) {
  crypto_generichash_blake2b_update(state_.get(), static_cast<const unsigned char*>(data), size);
}

TFileHash TStrongHasher::Finish() {
  TFileHash hash{};
  crypto_generichash_blake2b_final(state_.get(), hash.data(), hash.size());
  return hash;
}

TFileHash HashBytes(std::string_view bytes) {
  TStrongHasher hasher;
  hasher.Update(bytes.data(), bytes.size());
  return hasher.Finish();
}

std::string FormatFileHash(const TFileHash& hash) {
  // 32 bytes give 64 digits plus the terminating zero sodium_bin2hex writes: 65 characters, the
  // last then dropped.
  std::string text(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), hash.data(), hash.size());
  text.pop_back();
  return text;
}

std::optional<TFileHash> ParseFileHash(std::string_view text) {
  TFileHash hash{};
  if (text.size() != hash.size() * 2) return std::nullopt;
  RequireSodium();
  size_t written = 0;
  const char* end = nullptr;
  // Parsing stops at the first non-hexadecimal character: one at index 10 leaves 5 bytes written
  // and `end` short of the text's end.
  if (sodium_hex2bin(hash.data(), hash.size(), text.data(), text.size(), nullptr, &written, &end) !=
          0 ||
      written != hash.size() || end != text.data() + text.size())
    return std::nullopt;
  return hash;
}

}  // namespace quor
