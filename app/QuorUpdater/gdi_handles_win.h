#pragma once
// Scoped owners for the GDI and USER handles of the window program, on the project's one
// scoped-handle template (COM pointers: com_ptr_win.h).

#include <windows.h>

#include "shell/scoped_handle.h"

namespace quor {

// Bitmaps, fonts, brushes and regions: everything DeleteObject frees.
template <class T>
struct TGdiObjectTraits {
  using Handle = T;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    DeleteObject(h);
    SetLastError(error);
  }
};
using TScopedBitmap = TScopedHandle<TGdiObjectTraits<HBITMAP>>;
using TScopedFont = TScopedHandle<TGdiObjectTraits<HFONT>>;
using TScopedRegion = TScopedHandle<TGdiObjectTraits<HRGN>>;

// Memory device contexts made by CreateCompatibleDC.
struct TMemoryDcTraits {
  using Handle = HDC;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    DeleteDC(h);
    SetLastError(error);
  }
};
using TScopedMemoryDc = TScopedHandle<TMemoryDcTraits>;

struct TIconTraits {
  using Handle = HICON;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    DestroyIcon(h);
    SetLastError(error);
  }
};
using TScopedIcon = TScopedHandle<TIconTraits>;

struct THookTraits {
  using Handle = HHOOK;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle h) {
    const DWORD error = GetLastError();
    UnhookWindowsHookEx(h);
    SetLastError(error);
  }
};
using TScopedHook = TScopedHandle<THookTraits>;

// A device context borrowed from a window (GetDC), given back with ReleaseDC.
class TWindowDc {
 public:
  explicit TWindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~TWindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  TWindowDc(const TWindowDc&) = delete;
  TWindowDc& operator=(const TWindowDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// Selects an object into a device context for a scope and puts the former one back.
class TSelectObject {
 public:
  TSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), former_(SelectObject(dc, object)) {}
  ~TSelectObject() {
    if (former_ && former_ != HGDI_ERROR) SelectObject(dc_, former_);
  }
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ former_;
};

}  // namespace quor
