/*
 * Turns Ed25519 keys into text and back, makes new pairs, and wipes secret bytes once their holder
 * is destroyed or moved from. Generate and ParseFile fill a local TSecretKey, so its destructor
 * clears the bytes even when an exception cuts the work short. ParseFile reads the two-line text
 * FormatFile writes, then rebuilds the key from its seed to prove that both halves belong
 * together.
 */
#include "trust/signing_keys.h"

#include <stdexcept>

#include <sodium.h>

#include "trust/base64.h"
#include "trust/sodium_library.h"

namespace quor {
namespace {

constexpr std::string_view kSecretKeyHeader = "QuorUpdater secret key 1";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string FormatPublicKey(const TPublicKey& key) {
  return ToBase64(key.Bytes.data(), key.Bytes.size());
}

std::optional<TPublicKey> ParsePublicKey(std::string_view text) {
  TPublicKey key;
  if (!FromBase64(Trim(text), key.Bytes.data(), key.Bytes.size())) return std::nullopt;
  return key;
}

TSecretKey::~TSecretKey() {
  // A plain memset on memory about to die may be optimized away; sodium_memzero is not.
  sodium_memzero(bytes_.data(), bytes_.size());
}

// Moving a std::array only copies it, so the source is wiped here to leave one live copy of the
// secret.
TSecretKey::TSecretKey(TSecretKey&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), other.bytes_.size());
}

TSecretKey& TSecretKey::operator=(TSecretKey&& other) noexcept {
  // Without this test a self-move would wipe the only copy.
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), other.bytes_.size());
  }
  return *this;
}

TSecretKey TSecretKey::Generate() {
  RequireSodium();
  TSecretKey key;
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  crypto_sign_keypair(public_key.data(), key.bytes_.data());
  return key;
}

TPublicKey TSecretKey::PublicKey() const {
  TPublicKey key;
  // libsodium keeps the public key in the last 32 of the 64 bytes, so this copies it out.
  crypto_sign_ed25519_sk_to_pk(key.Bytes.data(), bytes_.data());
  return key;
}

std::string TSecretKey::FormatFile() const {
  std::string text(kSecretKeyHeader);
  text += '\n';
  text += ToBase64(bytes_.data(), bytes_.size());
  text += '\n';
  return text;
}

TSecretKey TSecretKey::ParseFile(std::string_view text) {
  const size_t line_end = text.find('\n');
  // The line is cut at '\n' and trimmed, so a file with "\r\n" line ends passes too.
  if (line_end == std::string_view::npos || Trim(text.substr(0, line_end)) != kSecretKeyHeader)
    throw std::runtime_error("not a QuorUpdater secret key file");
  TSecretKey key;
  if (!FromBase64(Trim(text.substr(line_end + 1)), key.bytes_.data(), key.bytes_.size()))
    throw std::runtime_error("the secret key file is damaged");
  // The second half of a secret key is its public key: a file whose halves disagree
  // would sign what no updater accepts.
  std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> derived{};
  // A TSecretKey rather than a bare array, so the rebuilt secret is wiped on either way out.
  TSecretKey check;
  crypto_sign_ed25519_sk_to_seed(seed.data(), key.bytes_.data());
  crypto_sign_seed_keypair(derived.data(), check.bytes_.data(), seed.data());
  // The seed alone recreates the key and its array has no wiping destructor, so it is cleared
  // before the comparison can throw.
  sodium_memzero(seed.data(), seed.size());
  if (check.bytes_ != key.bytes_) throw std::runtime_error("the secret key file is damaged");
  return key;
}

}  // namespace quor
