#include "shell/safe_name.h"

#include <array>
#include <cstdio>

#include "shell/codepage_1251.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Windows opens a device instead of a file for these names in any folder, whatever
// extension follows ("nul.tar.gz") and with spaces before the extension ("con .txt").
bool IsReservedDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view reserved : kNames) {
    if (EqualsNoCase(base, reserved)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  if (!EqualsNoCase(prefix, "COM") && !EqualsNoCase(prefix, "LPT")) return false;
  const std::string_view number = base.substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  // The superscript digits one to three count as digits here too.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string ComponentReason(std::string_view component) {
  if (component.empty()) return "empty component";
  if (component == "." || component == "..") return "component " + Quoted(component);
  // Windows drops trailing dots and spaces, so "a." would open "a".
  if (component.back() == '.' || component.back() == ' ')
    return "component " + Quoted(component) + " ends with a dot or space";
  if (IsReservedDeviceName(component)) return "reserved device name " + Quoted(component);
  return {};
}

std::string CharacterReason(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", byte);
    return std::string("control character ") + code;
  }
  switch (c) {
    case ':':
      return "':' (drive or alternate data stream)";
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return std::string("character '") + c + "'";
    default:
      return {};
  }
}

}  // namespace

std::string UnsafeNameReason(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) return "UNC or device path";
  if (IsSeparator(name[0])) return "absolute path";
  if (name.size() >= 2 && name[1] == ':' && AsciiUpper(name[0]) >= 'A' &&
      AsciiUpper(name[0]) <= 'Z')
    return "drive letter";
  for (const char c : name) {
    std::string reason = CharacterReason(c);
    if (!reason.empty()) return reason;
  }
  // A name that is not UTF-8 would be altered on its way to a wide Windows name, and two
  // different names could then reach the same file.
  if (!IsValidUtf8(name)) return "not valid UTF-8";
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string reason = ComponentReason(name.substr(start, end - start));
    if (!reason.empty()) return reason;
    if (end == name.size()) return {};
    start = end + 1;
  }
}

bool IsSafeRelativeName(std::string_view name) {
  return UnsafeNameReason(name).empty();
}

}  // namespace quor
