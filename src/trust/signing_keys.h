#pragma once
// Ed25519 keys of the operator. The public key travels as one line of base64 text (the
// options document's <public_key>); the secret key lives in a file only quorpack reads:
//   QuorUpdater secret key 1
//   <base64 of the 64-byte secret key>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor {

struct TPublicKey {
  std::array<uint8_t, 32> Bytes{};

  friend bool operator==(const TPublicKey&, const TPublicKey&) = default;
};

// The key as base64 (44 characters, padded).
std::string FormatPublicKey(const TPublicKey& key);
// The base64 text of a key; spaces, tabs and line breaks around it are ignored. Nullopt
// for anything else.
std::optional<TPublicKey> ParsePublicKey(std::string_view text);

// A secret key in memory, wiped when it goes.
class TSecretKey {
 public:
  static constexpr size_t kSize = 64;

  TSecretKey() = default;
  ~TSecretKey();
  TSecretKey(const TSecretKey&) = delete;
  TSecretKey& operator=(const TSecretKey&) = delete;
  TSecretKey(TSecretKey&& other) noexcept;
  TSecretKey& operator=(TSecretKey&& other) noexcept;

  // A new key pair from the system's source of randomness.
  static TSecretKey Generate();

  const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
  TPublicKey PublicKey() const;

  // The key file's text, and back; ParseFile throws std::runtime_error saying what is
  // wrong when the text is not a key file or its key does not hold together.
  std::string FormatFile() const;
  static TSecretKey ParseFile(std::string_view text);

 private:
  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace quor
