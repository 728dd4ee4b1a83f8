#pragma once
// Scoped owners of Win32 handles. Included only by *_win.cpp files.

#include <windows.h>

#include "shell/scoped_handle.h"

namespace quor {

// Close functions keep GetLastError() so a failure can still be reported after cleanup.
struct TKernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
  }
};
using TScopedKernelHandle = TScopedHandle<TKernelHandleTraits>;

struct TFileHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { TKernelHandleTraits::Close(h); }
};
using TScopedFileHandle = TScopedHandle<TFileHandleTraits>;

struct TFindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    FindClose(h);
    SetLastError(error);
  }
};
using TScopedFindHandle = TScopedHandle<TFindHandleTraits>;

struct TRegKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    RegCloseKey(h);
    SetLastError(error);
  }
};
using TScopedRegKey = TScopedHandle<TRegKeyTraits>;

struct TModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    FreeLibrary(h);
    SetLastError(error);
  }
};
using TScopedModule = TScopedHandle<TModuleTraits>;

}  // namespace quor
