#include <cstdlib>
#include <string_view>
#include <vector>

#include "shell/contained_path.h"
#include "shell/safe_name.h"
#include "shell/system_folders.h"

namespace quor {
namespace {

std::string Trimmed(std::string text) {
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// The system's own trees: nothing below them is a game's folder.
constexpr std::string_view kSystemTrees[] = {
    "/bin",     "/boot",    "/dev",      "/etc",         "/lib",         "/lib32",
    "/lib64",   "/libx32",  "/proc",     "/run",         "/sbin",        "/sys",
    "/usr/bin", "/usr/lib", "/usr/sbin", "/usr/libexec", "/usr/include", "/usr/share",
    "/var/lib", "/var/log", "/var/run",  "/var/spool",   "/var/cache",   "/root",
};
// Folders that hold others' folders: only what lies below them can be a game's.
constexpr std::string_view kSharedFolders[] = {
    "/home", "/media",     "/mnt",       "/opt",       "/srv",
    "/tmp",  "/usr",       "/usr/local", "/usr/games", "/usr/local/games",
    "/var",  "/var/games", "/var/tmp",
};

bool IsAtOrBelow(std::string_view path, std::string_view tree) {
  return path == tree ||
         (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

}  // namespace

bool SplitAbsoluteFolder(const std::string& folder, std::string& root, std::string& below) {
  root.clear();
  below.clear();
  if (folder.empty() || (folder[0] != '/' && folder[0] != '\\')) return false;
  const std::string trimmed = Trimmed(folder);
  size_t start = 0;
  while (start < trimmed.size() && (trimmed[start] == '/' || trimmed[start] == '\\')) ++start;
  // "//x" is a path of its own on some systems; the root is one separator.
  if (start != 1 && start != trimmed.size()) return false;
  const std::string rest = trimmed.substr(start);
  if (!rest.empty() && !IsSafeRelativeName(rest)) return false;
  root = "/";
  below = rest;
  return true;
}

bool IsSystemFolder(const std::string& folder) {
  std::string root;
  std::string below;
  if (!SplitAbsoluteFolder(folder, root, below) || below.empty()) return true;
  std::string path = "/";
  for (const std::string_view name : PathComponents(below)) {
    if (path.size() > 1) path += '/';
    path += name;
  }
  for (const std::string_view tree : kSystemTrees) {
    if (IsAtOrBelow(path, tree)) return true;
  }
  for (const std::string_view shared : kSharedFolders) {
    if (path == shared) return true;
  }
  // The user's home folder itself holds everything of the user's; the process's view of it.
  if (const char* home = std::getenv("HOME"); home && *home && Trimmed(home) == path) return true;
  return false;
}

}  // namespace quor
