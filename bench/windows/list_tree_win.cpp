// The peer of the window program's ordinary start under Wine: a program that lists a tree
// the way the fastest look at every file's size and date can, one FindFirstFileExW search
// per folder (the basic information level, large fetches), breadth first. Prints how many
// files it saw and their bytes together.
//
//   list_tree.exe FOLDER

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_tree FOLDER\n");
    return 2;
  }
  std::deque<std::wstring> folders{argv[1]};
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t dates = 0;  // folded in so that nothing of the listing goes unused
  while (!folders.empty()) {
    std::wstring folder = std::move(folders.front());
    folders.pop_front();
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
          folders.push_back(folder + name);
        continue;
      }
      ++files;
      bytes += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      dates ^= data.ftLastWriteTime.dwLowDateTime;
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  std::printf("%llu files, %llu bytes (%llx)\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(dates));
  return 0;
}
