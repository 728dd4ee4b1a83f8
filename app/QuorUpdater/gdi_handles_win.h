#pragma once
// Drawing scopes of the window program: a borrowed window DC and a selected object. The
// owned GDI, icon and hook handles are in shell/handles_win.h; COM pointers in
// com_ptr_win.h.

#include <windows.h>

#include "shell/handles_win.h"

namespace quor {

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
    // HGDI_ERROR spelled out: its macro narrows a constant through LONG.
    if (former_ && former_ != reinterpret_cast<HGDIOBJ>(LONG_PTR{-1})) SelectObject(dc_, former_);
  }
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ former_;
};

}  // namespace quor
