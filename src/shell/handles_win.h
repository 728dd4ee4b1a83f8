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

// A handle that is INVALID_HANDLE_VALUE when there is none (files, searches).
template <auto CloseFunction>
struct TInvalidValueHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseKeepingLastError<CloseFunction>(h); }
};

using TScopedKernelHandle = TScopedHandle<TNullHandleTraits<HANDLE, &CloseHandle>>;
using TScopedFileHandle = TScopedHandle<TInvalidValueHandleTraits<&CloseHandle>>;
using TScopedFindHandle = TScopedHandle<TInvalidValueHandleTraits<&FindClose>>;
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
