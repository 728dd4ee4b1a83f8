// Wine shows a Unix symbolic link to a file as the plain file it points to: no reparse
// point, the target's size and dates. Deleting or renaming the link's name deletes or
// renames the target instead, and a handle opened through it is the target's. What
// tells is where the handle's file really is: the system's own view of its path.

#include <windows.h>

#include <string>

#include "shell/file_win.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

// The path of the object a handle refers to, as the system names it ("\\?\C:\a\b");
// empty when it cannot be had.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD size = GetFinalPathNameByHandleW(handle, path.data(),
                                                 static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size + 1);
  }
  return {};
}

// The folder part of a final path ("\\?\C:\a\b" -> "\\?\C:\a").
std::wstring_view Parent(std::wstring_view path) {
  const size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring_view::npos ? std::wstring_view() : path.substr(0, separator);
}

std::wstring_view LastName(std::wstring_view path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

bool SameNoCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool RunningUnderWine() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

bool HandleIsAt(HANDLE file, const std::string& path) {
  if (!RunningUnderWine()) return true;
  const std::wstring wide = Utf8ToWide(path);
  const std::wstring final_path = FinalPath(file);
  if (final_path.empty()) return false;
  // The folder as the system names it, against the folder the handle's file lies in: a
  // link to a file elsewhere, or to another name in the same folder, differs in one.
  const std::wstring folder(Parent(wide));
  const TScopedKernelHandle parent(CreateFileW(
      folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!parent) return false;
  const std::wstring parent_path = FinalPath(parent.Get());
  return !parent_path.empty() && SameNoCase(Parent(final_path), parent_path) &&
         SameNoCase(LastName(final_path), LastName(wide));
}

bool NameIsNoHiddenLink(const std::string& path) {
  if (!RunningUnderWine()) return true;
  const TScopedKernelHandle file(
      CreateFileW(Utf8ToWide(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Nothing there (or nothing that opens): nothing is followed either.
  if (!file) return true;
  return HandleIsAt(file.Get(), path);
}

}  // namespace quor
