/*
 * Feeds tables of names to IsSafeRelativeName and UnsafeNameReason and checks that the two agree:
 * an accepted name has an empty reason, and a refused one has an exact text. The inputs are plain
 * strings and no file is touched, so the Windows rules are checked on every platform. Because the
 * whole reason is compared, the refusal table also fixes which rule is reported when a name breaks
 * several.
 */
#include "shell/safe_name.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quor {
namespace {

TEST(SafeRelativeName, AcceptsOrdinaryRelativePaths) {
  // Both separators are accepted, and dots are harmless inside a component, as in "a..b". The last
  // group sits just outside the reserved names: COM10 has a digit too many, LPT has none, and
  // CONOUT lacks the dollar sign.
  constexpr std::
      string_view
          kNames
              [] =
                  {
                      "a.dat",
                      "system\\a.dat",
                      "system/a.dat",
                      "deep\\er\\still\\file.tar.gz",
                      "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB."
                      "dat",  // Папка\файл
                      "with space\\in name.txt",
                      ".hidden",
                      "a..b",
                      "$QUORUPDATER.CACHE\\x.lzma",
                      // Near misses of the device names.
                      "console.txt",
                      "COM10",
                      "LPT",
                      "com",
                      "nul1.dat",
                      "auxiliary\\conx.dat",
                      "CONOUT",
                      "prn_file",
                  };
  for (const std::string_view name : kNames) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsSafeRelativeName(name));
    EXPECT_EQ(UnsafeNameReason(name), "");
  }
}

TEST(SafeRelativeName, RefusesNamesThatLeaveTheFolderOrNameSomethingElse) {
  using namespace std::string_view_literals;
  // Views rather than C strings, because "a.dat\0" read as a C string would end before the zero
  // byte and look like an ordinary name.
  struct TCase {
    std::string_view name;
    std::string_view reason;
  };
  // Some rows break several rules and show which one wins: "\\?\C:\a" also holds '?' and ':' but
  // is reported as a device path, and "C:a.dll" as a drive letter, while "1:\a" gets the general
  // ':' reason as 1 is no letter. "..." counts as a trailing dot, not as '..'. Device names are
  // matched without their extension and the spaces before it, so "con .txt" is refused, and COM
  // with a superscript one counts like COM1.
  constexpr TCase kCases[] = {
      {"", "empty name"},
      {"\\windows\\a.dll", "absolute path"},
      {"/etc/passwd", "absolute path"},
      {"\\\\server\\share\\a", "UNC or device path"},
      {"\\\\?\\C:\\a", "UNC or device path"},
      {"\\\\.\\PhysicalDrive0", "UNC or device path"},
      {"//server/share", "UNC or device path"},
      {"C:a.dll", "drive letter"},
      {"c:\\windows\\a.dll", "drive letter"},
      {"..\\x.dll", "component '..'"},
      {"a\\..\\..\\b", "component '..'"},
      {"a/../b", "component '..'"},
      {"..", "component '..'"},
      {".\\a", "component '.'"},
      {"a\\.", "component '.'"},
      {"a\\\\b", "empty component"},
      {"a//b", "empty component"},
      {"a\\/b", "empty component"},
      {"a\\", "empty component"},
      {"a.dat:stream", "':' (drive or alternate data stream)"},
      {"a.dat::$DATA", "':' (drive or alternate data stream)"},
      {"1:\\a", "':' (drive or alternate data stream)"},
      {"CON", "reserved device name 'CON'"},
      {"con.txt", "reserved device name 'con.txt'"},
      {"Nul.tar.gz", "reserved device name 'Nul.tar.gz'"},
      {"dir\\aux", "reserved device name 'aux'"},
      {"PRN.dat", "reserved device name 'PRN.dat'"},
      {"COM1", "reserved device name 'COM1'"},
      {"com9.log", "reserved device name 'com9.log'"},
      {"LPT1", "reserved device name 'LPT1'"},
      {"lpt9.x", "reserved device name 'lpt9.x'"},
      {"COM0", "reserved device name 'COM0'"},
      {"COM\xC2\xB9", "reserved device name 'COM\xC2\xB9'"},
      {"CONIN$", "reserved device name 'CONIN$'"},
      {"conout$.txt", "reserved device name 'conout$.txt'"},
      {"con .txt", "reserved device name 'con .txt'"},
      {"a\x01"
       "b",
       "control character 0x01"},
      {"tab\there", "control character 0x09"},
      {"new\nline", "control character 0x0A"},
      {"del\x7F", "control character 0x7F"},
      {"a.dat\0"sv, "control character 0x00"},
      {"a<b", "character '<'"},
      {"a>b", "character '>'"},
      {"a\"b", "character '\"'"},
      {"a|b", "character '|'"},
      {"what?", "character '?'"},
      {"*.dat", "character '*'"},
      {"a.", "component 'a.' ends with a dot or space"},
      {"dir.\\a", "component 'dir.' ends with a dot or space"},
      {"a ", "component 'a ' ends with a dot or space"},
      {"dir \\a", "component 'dir ' ends with a dot or space"},
      {"...", "component '...' ends with a dot or space"},
      {"\xFF\xFE.dat", "not valid UTF-8"},
      {"a\xD0", "not valid UTF-8"},
  };
  for (const TCase& c : kCases) {
    // The quotes make an empty name or a trailing space visible in a failure message.
    SCOPED_TRACE(testing::Message() << "name '" << c.name << "'");
    EXPECT_FALSE(IsSafeRelativeName(c.name));
    EXPECT_EQ(UnsafeNameReason(c.name), c.reason);
  }
}

}  // namespace
}  // namespace quor
