/*
 * Walks one folder with a Windows find handle, turning each record into a TFolderEntry and passing
 * it to the callback before the next is fetched. All records share one buffer that every step
 * overwrites, so names, sizes and times are converted out of it first.
 */
#include <windows.h>

#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "workers/folder_listing.h"

namespace quor {
namespace {

TDateTime LocalTime(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME parts{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts)) return 0;
  TDateTime result = 0;
  TryEncodeDateTime({parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute,
                     parts.wSecond, parts.wMilliseconds},
                    result);
  return result;
}

// Stops at the terminator, so names such as ".git" or "..a" are not taken for the dot entries.
bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Only links and junctions: other reparse points (cloud placeholders, for one) are
// ordinary folders as far as a search is concerned.
bool IsLink(const WIN32_FIND_DATAW& data) {
  // dwReserved0 holds a reparse tag only when the attribute bit is set, so the bit is tested
  // first.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

bool ListFolder(const std::string& folder, const TFolderEntryCallback& on_entry) {
  std::wstring pattern = Utf8ToWide(folder);
  // "C:\data" becomes "C:\data\*"; an empty folder gives "*", the current directory.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  // The basic information level skips the 8.3 names, which nothing here uses.
  const TScopedFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                FindExSearchNameMatch, nullptr,
                                                FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return false;
  do {
    if (IsDotOrDotDot(data.cFileName)) continue;
    TFolderEntry entry;
    entry.Name = WideToUtf8(data.cFileName);
    entry.Attr = data.dwFileAttributes;
    // Widened before the shift, which would overflow 32 bits: high 1 and low 0x40000000 give
    // 5368709120 bytes.
    entry.Size =
        static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    entry.CreationTime = LocalTime(data.ftCreationTime);
    entry.LastAccessTime = LocalTime(data.ftLastAccessTime);
    entry.LastWriteTime = LocalTime(data.ftLastWriteTime);
    entry.IsLink = IsLink(data);
    on_entry(entry);
  } while (FindNextFileW(find.Get(), &data));
  // Read straight after the failed FindNextFileW, before closing the handle can change the error.
  return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace quor
