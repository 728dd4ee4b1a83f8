#pragma once
// HTTP/2 frames as a server would send them, written by hand, so that a test or a fuzz
// target can send what no well-behaved server library would: the bytes, nothing checked.

#include <cstdint>
#include <string>

namespace quor::test {

namespace h2 {
constexpr uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4, kPushPromise = 5,
                  kPing = 6, kGoaway = 7, kWindowUpdate = 8;
constexpr uint8_t kEndStream = 0x1, kEndHeaders = 0x4;
}  // namespace h2

inline std::string Be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline std::string Http2Frame(uint8_t type, uint8_t flags, uint32_t stream,
                              const std::string& payload) {
  const auto size = static_cast<uint32_t>(payload.size());
  std::string frame = Be32(size).substr(1);
  frame += static_cast<char>(type);
  frame += static_cast<char>(flags);
  frame += Be32(stream & 0x7FFFFFFFu);
  return frame + payload;
}

// One field of a header block (HPACK): a literal, not indexed, with a literal name; both
// shorter than 127 bytes.
inline std::string HpackField(const std::string& name, const std::string& value) {
  return std::string(1, '\0') + static_cast<char>(name.size()) + name +
         static_cast<char>(value.size()) + value;
}

// The settings frame a server opens with (none changed).
inline std::string Http2ServerPreface() {
  return Http2Frame(h2::kSettings, 0, 0, "");
}

}  // namespace quor::test
