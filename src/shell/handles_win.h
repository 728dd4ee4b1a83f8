#pragma once
// Scoped owners of Win32 handles: kernel objects, files, registry keys, modules, and the
// window program's GDI objects, icons and hooks. Included only by *_win.cpp files.

#include <windows.h>

#include "shell/scoped_handle.h"

namespace quor {

// Closing keeps GetLastError(), so a failure can still be reported after the clean-up.
template <auto CloseFunction, class Handle>
void CloseKeepingLastError(Handle handle) {
  const DWORD error = GetLastError();
  CloseFunction(handle);
  SetLastError(error);
}

// A handle that is null when there is none, given back with `CloseFunction`.
template <class H, auto CloseFunction>
struct TNullHandleTraits {
  using Handle = H;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) { CloseKeepingLastError<CloseFunction>(h); }
};

// A kernel object's HANDLE. Some functions give nullptr for none (processes, tokens,
// mutexes), others INVALID_HANDLE_VALUE (files, searches, snapshots): both count as none,
// so no caller can pick the owner that misses one of them.
template <auto CloseFunction>
struct TKernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseKeepingLastError<CloseFunction>(h); }
};

using TScopedKernelHandle = TScopedHandle<TKernelHandleTraits<&CloseHandle>>;
using TScopedFindHandle = TScopedHandle<TKernelHandleTraits<&FindClose>>;
using TScopedRegKey = TScopedHandle<TNullHandleTraits<HKEY, &RegCloseKey>>;
using TScopedModule = TScopedHandle<TNullHandleTraits<HMODULE, &FreeLibrary>>;

// GDI objects: everything DeleteObject frees.
using TScopedBitmap = TScopedHandle<TNullHandleTraits<HBITMAP, &DeleteObject>>;
using TScopedBrush = TScopedHandle<TNullHandleTraits<HBRUSH, &DeleteObject>>;
using TScopedFont = TScopedHandle<TNullHandleTraits<HFONT, &DeleteObject>>;
using TScopedRegion = TScopedHandle<TNullHandleTraits<HRGN, &DeleteObject>>;
// Memory device contexts made by CreateCompatibleDC (not those borrowed with GetDC).
using TScopedMemoryDc = TScopedHandle<TNullHandleTraits<HDC, &DeleteDC>>;
using TScopedIcon = TScopedHandle<TNullHandleTraits<HICON, &DestroyIcon>>;
using TScopedHook = TScopedHandle<TNullHandleTraits<HHOOK, &UnhookWindowsHookEx>>;

}  // namespace quor
