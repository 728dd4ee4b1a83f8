#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "support/file_setup.h"
#include "support/wait.h"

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

bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The layout FSCTL_SET_REPARSE_POINT takes for a mount point (a junction).
struct TMountPointHeader {
  DWORD ReparseTag;
  WORD ReparseDataLength;
  WORD Reserved;
  WORD SubstituteNameOffset;
  WORD SubstituteNameLength;
  WORD PrintNameOffset;
  WORD PrintNameLength;
};

// A junction the way Windows makes one: an empty folder given a mount point.
bool MakeJunction(const std::wstring& target, const std::wstring& link) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  const std::wstring substitute = L"\\??\\" + target;
  const size_t names = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(TMountPointHeader) + names);
  TMountPointHeader header{};
  header.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
  header.ReparseDataLength = static_cast<WORD>(8 + names);
  header.SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  header.PrintNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  header.PrintNameLength = static_cast<WORD>(target.size() * sizeof(wchar_t));
  std::memcpy(buffer.data(), &header, sizeof header);
  std::memcpy(buffer.data() + sizeof header, substitute.c_str(),
              (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + sizeof header + header.PrintNameOffset, target.c_str(),
              (target.size() + 1) * sizeof(wchar_t));
  bool made = false;
  {
    const TScopedKernelHandle folder(
        CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD returned = 0;
    made = folder &&
           DeviceIoControl(folder.Get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  }
  if (!made) RemoveDirectoryW(link.c_str());
  return made;
}

// The host's name of `path` under Wine, whose folder must exist (the last component need
// not); empty elsewhere.
std::string HostName(const std::wstring& path) {
  using TUnixFileName = char*(CDECL*)(LPCWSTR);
  const auto unix_file_name = reinterpret_cast<TUnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_file_name) return {};
  const size_t separator = path.find_last_of(L"\\/");
  char* folder = unix_file_name(path.substr(0, separator).c_str());
  if (!folder) return {};
  const std::string name = std::string(folder) + "/" + WideToUtf8(path.substr(separator + 1));
  HeapFree(GetProcessHeap(), 0, folder);
  return name;
}

// Runs a host program under Wine, which starts it without waiting for it: the caller
// waits for what it does.
bool RunHostProgram(const wchar_t* program, std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Under Wine: a host symbolic link, made by the host's ln.
bool MakeHostLink(const std::wstring& target, const std::wstring& link) {
  const std::string host_target = HostName(target);
  const std::string host_link = HostName(link);
  return !host_target.empty() && !host_link.empty() &&
         RunHostProgram(L"Z:\\bin\\ln", L"/bin/ln -s \"" + Utf8ToWide(host_target) + L"\" \"" +
                                            Utf8ToWide(host_link) + L"\"") &&
         WaitFor([&] { return IsReparsePoint(link); });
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

void MakeFolderJunction(const std::string& target, const std::string& link) {
  const std::wstring wide_target = Utf8ToWide(target);
  const std::wstring wide_link = Utf8ToWide(link);
  if (!MakeJunction(wide_target, wide_link) && !MakeHostLink(wide_target, wide_link))
    throw std::runtime_error("cannot make the junction " + link + " to " + target);
}

void RemoveFolderJunction(const std::string& link) {
  const std::wstring wide = Utf8ToWide(link);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  if (RemoveDirectoryW(wide.c_str())) return;
  // Wine removes no host link as a folder: the host's rm does.
  const std::string host_link = HostName(wide);
  if (host_link.empty() ||
      !RunHostProgram(L"Z:\\bin\\rm", L"/bin/rm -f \"" + Utf8ToWide(host_link) + L"\"") ||
      !WaitFor([&] { return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES; }))
    throw std::runtime_error("cannot remove the junction " + link);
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

void SetWriteTimeNanoseconds(const std::string& path, int64_t nanoseconds) {
  const TScopedKernelHandle file(CreateFileW(Utf8ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // FILETIME counts 100-nanosecond ticks since 1601.
  const uint64_t ticks = static_cast<uint64_t>(nanoseconds / 100 + 116444736000000000);
  FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  if (!file || !SetFileTime(file.Get(), nullptr, nullptr, &written))
    throw std::runtime_error("cannot date " + path);
}

}  // namespace quor::test
