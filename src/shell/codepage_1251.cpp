/*
 * Converts text between UTF-8 and the single-byte code page by way of Unicode code points. Both
 * directions share one table: Cp1251CodePoint indexes it and Cp1251Byte searches it. DecodeUtf8At
 * reads one character and moves the position on; IsValidUtf8 and Utf8ToCp1251 loop over it and
 * rely on it consuming at least one byte per call. Malformed input raises no error: it turns into
 * marker values that the callers test for or replace.
 */
#include "shell/codepage_1251.h"

#include <array>
#include <cstdint>

namespace quor {
namespace {

// Unicode code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
constexpr std::array<char16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

constexpr char32_t kInvalidByteBase = 0xDC00;

char32_t Cp1251CodePoint(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte < 0xC0) return kHighHalf[byte - 0x80];
  return char32_t{0x0410} + (byte - 0xC0u);
}

// Returns -1 when no byte stands for the character, which includes the markers DecodeUtf8At gives
// for bad bytes. U+0416 lies in the straight run and gives 0xC0 + 6 = 0xC6.
int Cp1251Byte(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
  for (size_t i = 0; i < kHighHalf.size(); ++i) {
    if (kHighHalf[i] == cp) return static_cast<int>(0x80 + i);
  }
  return -1;
}

}  // namespace

// pos must be below text.size() on entry. For D0 96 the lead leaves 0x10, then 0x10 << 6 | 0x16
// makes U+0416 and pos moves by 2.
char32_t DecodeUtf8At(std::string_view text, size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const auto invalid = [&] {
    // Only the lead is skipped, so the bytes after it are tried anew: a cut-off E2 82 gives
    // 0xDCE2, then 0xDC82.
    ++pos;
    return kInvalidByteBase + lead;
  };
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t extra;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and above only values past U+10FFFF, so they
  // are refused along with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return invalid();
  }
  if (pos + extra >= text.size()) return invalid();
  for (size_t i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return invalid();
    cp = (cp << 6) | (next & 0x3F);
  }
  // The lead alone does not rule out overlong forms: E0 80 80 assembles to 0, below the three-byte
  // minimum of 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
  pos += extra + 1;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // Surrogates are refused by the decoder, so U+DC00..U+DCFF always marks a bad byte.
    const char32_t cp = DecodeUtf8At(text, pos);
    if (cp >= kInvalidByteBase && cp <= kInvalidByteBase + 0xFF) return false;
  }
  return true;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendUtf8(out, Cp1251CodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1251(std::string_view text, bool* lossless) {
  std::string out;
  // Each step consumes at least one byte and writes exactly one, so the output never outgrows
  // this.
  out.reserve(text.size());
  if (lossless) *lossless = true;
  for (size_t pos = 0; pos < text.size();) {
    const int byte = Cp1251Byte(DecodeUtf8At(text, pos));
    if (byte < 0 && lossless) *lossless = false;
    out += static_cast<char>(byte < 0 ? '?' : byte);
  }
  return out;
}

}  // namespace quor
