#pragma once
// The Win32 side of the skin: pictures as device-independent bitmaps ready for GDI, the
// window region, and drawing a bar's pixels. The rules themselves (which pixels are holes,
// which piece a button shows, the bar's colours and filled width) are the portable skin
// code's; this file only turns their results into GDI calls.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "gdi_handles_win.h"
#include "ui/pixel_image.h"

namespace quor {

// A 32-bit top-down DIB section with its own memory DC. Pixels are premultiplied by their
// alpha so GdiAlphaBlend can draw them over the background.
class TDibSurface {
 public:
  TDibSurface() = default;
  TDibSurface(int width, int height);
  // Copies and premultiplies a picture.
  explicit TDibSurface(const TPixelImage& picture);
  ~TDibSurface();
  TDibSurface(TDibSurface&& other) noexcept;
  TDibSurface& operator=(TDibSurface&& other) noexcept;
  TDibSurface(const TDibSurface&) = delete;
  TDibSurface& operator=(const TDibSurface&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  HDC Dc() const { return dc_.Get(); }
  uint8_t* Bits() const { return bits_; }
  bool Empty() const { return !bits_; }

  // Copies the rectangle (x, y, w, h) of this surface to `target` at (to_x, to_y).
  void Copy(HDC target, int to_x, int to_y, int x, int y, int w, int h) const;
  // The same, blended by the per-pixel alpha.
  void Blend(HDC target, int to_x, int to_y, int x, int y, int w, int h) const;

 private:
  void Release();

  int width_ = 0;
  int height_ = 0;
  uint8_t* bits_ = nullptr;
  TScopedMemoryDc dc_;
  TScopedBitmap bitmap_;
  HGDIOBJ former_bitmap_ = nullptr;
};

// A region made of rectangles in window coordinates (one call, however many rectangles).
// Invalid when the list is empty or the system refuses.
TScopedRegion RegionFromRectangles(const std::vector<RECT>& rectangles);

// Draws `bgra` (top-down rows, 4 bytes a pixel, alpha ignored) at (x, y) of `target`.
void DrawPixels(HDC target, int x, int y, int width, int height, const uint8_t* bgra);

}  // namespace quor
