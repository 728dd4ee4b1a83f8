/*
 * Prepares test files through Windows attributes and handles, taking UTF-8 paths and widening them
 * for each call. Hiding and write protection share one attribute helper, while denying a listing
 * is always declined, so undoing it has nothing to do.
 */
#include <windows.h>

#include <stdexcept>

#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "support/file_setup.h"

namespace quor::test {
namespace {

void ChangeAttribute(const std::string& path, DWORD bit, bool on) {
  const std::wstring wide = Utf8ToWide(path);
  const DWORD before = GetFileAttributesW(wide.c_str());
  if (before == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("no such entry: " + path);
  // Only the one bit moves: with 0x20 set before, turning on hidden (0x2) wants 0x22.
  const DWORD wanted = on ? (before | bit) : (before & ~bit);
  // Reading the attributes back catches a call that reports success without the change taking
  // hold.
  if (!SetFileAttributesW(wide.c_str(), wanted) || GetFileAttributesW(wide.c_str()) != wanted)
    throw std::runtime_error("cannot change the attributes of " + path);
}

}  // namespace

std::string HiddenName(const std::string& name) {
  return name;
}

void MarkHidden(const std::string& path) {
  ChangeAttribute(path, FILE_ATTRIBUTE_HIDDEN, true);
}

void SetReadOnly(const std::string& path, bool read_only) {
  ChangeAttribute(path, FILE_ATTRIBUTE_READONLY, read_only);
}

bool DenyListing(const std::string&) {
  return false;
}

void AllowListing(const std::string&) {}

bool MakeFolderLink(const std::string& target, const std::string& link) {
  const std::wstring wide_link = Utf8ToWide(link);
  // Some Wine versions answer success without making anything, so look for the link.
  return CreateSymbolicLinkW(wide_link.c_str(), Utf8ToWide(target).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY) != 0 &&
         GetFileAttributesW(wide_link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SetFileLength(const std::string& path, int64_t size) {
  // OPEN_ALWAYS keeps the content of an existing file; share mode 0 makes the open fail while
  // another handle is reading or writing it.
  const TScopedKernelHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER end{};
  end.QuadPart = size;
  // Moving the pointer leaves the size alone; SetEndOfFile then cuts or extends the file there.
  if (!file || !SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Get()))
    throw std::runtime_error("cannot set the length of " + path);
}

}  // namespace quor::test
