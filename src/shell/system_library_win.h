#pragma once
// System DLLs that are not on Windows' known-DLL list are never imported: the program's
// folder is the game folder, which the patch list fills, and the loader would take a DLL
// of the same name from there before any hardening runs. They are loaded at run time,
// from the system folder only, by one small owner per DLL built on this class.

#include <windows.h>

#include "shell/handles_win.h"

namespace quor {

class TSystemLibrary {
 public:
  // `name` is a file name such as L"urlmon.dll"; nothing is loaded when the system folder
  // has no such DLL (or the system cannot search it alone: Windows 7 without KB2533623).
  explicit TSystemLibrary(const wchar_t* name)
      : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}

  // The exported function `name` as a pointer of type Fn; null when it is missing.
  template <class Fn>
  Fn Function(const char* name) const {
    if (!module_) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_.Get(), name)));
  }

 private:
  TScopedModule module_;
};

}  // namespace quor
