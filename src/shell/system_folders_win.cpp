#include <windows.h>

#include <string>
#include <vector>

#include "shell/safe_name.h"
#include "shell/system_folders.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

// Backslashes only, no separator at the end (a root keeps its own: "C:\").
std::wstring Normalized(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsAtOrBelow(const std::wstring& path, const std::wstring& tree) {
  if (tree.empty()) return false;
  if (SameFolder(path, tree)) return true;
  return path.size() > tree.size() && path[tree.size()] == L'\\' &&
         SameFolder(path.substr(0, tree.size()), tree);
}

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return Normalized(std::wstring(buffer, length));
}

std::wstring WindowsFolder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = get(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return Normalized(std::wstring(buffer, length));
}

}  // namespace

bool SplitAbsoluteFolder(const std::string& folder, std::string& root, std::string& below) {
  root.clear();
  below.clear();
  const bool drive =
      folder.size() >= 3 &&
      ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')) &&
      folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
  if (!drive) return false;
  std::string rest = folder.substr(3);
  while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.pop_back();
  if (!rest.empty() && !IsSafeRelativeName(rest)) return false;
  root = folder.substr(0, 2) + "\\";
  below = rest;
  return true;
}

bool IsSystemFolder(const std::string& folder) {
  std::string root;
  std::string below;
  if (!SplitAbsoluteFolder(folder, root, below) || below.empty()) return true;
  const std::wstring path = Normalized(Utf8ToWide(root + below));
  // The system's own trees: nothing below them is a game's folder. Asked of the system,
  // not of the environment, which the user's programs can set.
  for (const std::wstring& tree :
       {WindowsFolder(&GetWindowsDirectoryW), WindowsFolder(&GetSystemWindowsDirectoryW)}) {
    if (IsAtOrBelow(path, tree)) return true;
  }
  // Folders that hold every program's or every user's: only what lies below them can be a
  // game's. The environment names them; one it names wrongly only leaves a folder out of
  // this list, which the home folder's own checks still stand before.
  const std::wstring drive = Environment(L"SystemDrive");
  for (const std::wstring& shared :
       {Environment(L"ProgramFiles"), Environment(L"ProgramFiles(x86)"),
        Environment(L"ProgramW6432"), Environment(L"ProgramData"), Environment(L"PUBLIC"),
        Environment(L"USERPROFILE"), drive.empty() ? std::wstring() : drive + L"\\Users"}) {
    if (!shared.empty() && SameFolder(path, shared)) return true;
  }
  return false;
}

}  // namespace quor
