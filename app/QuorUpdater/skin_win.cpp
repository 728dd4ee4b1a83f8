/*
 * Holds pictures as bitmaps that GDI can draw from, builds window regions and puts raw pixels on a
 * device context. A TDibSurface pairs a bitmap with a memory DC in which it stays selected for the
 * surface's whole life, so Copy and Blend can use the DC at once. Moving a surface hands over both
 * together with the bitmap the DC held at first, which Release needs to take the pair apart. An
 * empty surface draws nothing.
 */
#include "skin_win.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quor {
namespace {

// At 32 bits a pixel a row is exactly width * 4 bytes and needs no padding to a 4-byte boundary,
// so tightly packed buffers fit this description as they are.
BITMAPINFO TopDownInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, as the portable buffers are
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

TDibSurface::TDibSurface(int width, int height) : width_(width), height_(height) {
  const BITMAPINFO info = TopDownInfo(width, height);
  void* bits = nullptr;
  bitmap_.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  dc_.Reset(CreateCompatibleDC(nullptr));
  if (!bitmap_ || !dc_ || !bits) throw std::runtime_error("Cannot create a drawing surface");
  bits_ = static_cast<uint8_t*>(bits);
  // The bitmap the new DC came with is kept, because Release has to select it again before the
  // surface's own bitmap can be deleted.
  former_bitmap_ = SelectObject(dc_.Get(), bitmap_.Get());
}

TDibSurface::TDibSurface(const TPixelImage& picture)
    : TDibSurface(picture.Width(), picture.Height()) {
  // Both sides run row by row from the top without gaps, so one pointer moving 4 bytes a pixel is
  // enough.
  uint8_t* to = bits_;
  for (const TPixel& pixel : picture.Pixels()) {
    // AlphaBlend wants colours premultiplied by their alpha.
    const unsigned alpha = pixel.Alpha;
    // Adding 127 before the division rounds to the nearest value: blue 200 at alpha 128 gives
    // (25600 + 127) / 255 = 100. At alpha 255 the colour is unchanged, at alpha 0 it becomes 0.
    to[0] = static_cast<uint8_t>((pixel.Blue * alpha + 127) / 255);
    to[1] = static_cast<uint8_t>((pixel.Green * alpha + 127) / 255);
    to[2] = static_cast<uint8_t>((pixel.Red * alpha + 127) / 255);
    to[3] = static_cast<uint8_t>(alpha);
    to += 4;
  }
}

TDibSurface::~TDibSurface() {
  Release();
}

TDibSurface::TDibSurface(TDibSurface&& other) noexcept {
  *this = std::move(other);
}

TDibSurface& TDibSurface::operator=(TDibSurface&& other) noexcept {
  if (this == &other) return *this;
  // The old DC and bitmap are taken apart while former_bitmap_ still belongs to them; after the
  // members are overwritten that would no longer be possible.
  Release();
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  bits_ = std::exchange(other.bits_, nullptr);
  dc_ = std::move(other.dc_);
  bitmap_ = std::move(other.bitmap_);
  former_bitmap_ = std::exchange(other.former_bitmap_, nullptr);
  return *this;
}

// Leaves the surface empty and can be called again without effect, as happens when a moved-from
// surface is destroyed.
void TDibSurface::Release() {
  // The bitmap cannot be deleted while a DC still holds it.
  if (dc_ && former_bitmap_) SelectObject(dc_.Get(), former_bitmap_);
  former_bitmap_ = nullptr;
  dc_.Reset();
  bitmap_.Reset();
  bits_ = nullptr;
  width_ = height_ = 0;
}

void TDibSurface::Copy(HDC target, int to_x, int to_y, int x, int y, int w, int h) const {
  if (Empty()) return;
  BitBlt(target, to_x, to_y, w, h, dc_.Get(), x, y, SRCCOPY);
}

void TDibSurface::Blend(HDC target, int to_x, int to_y, int x, int y, int w, int h) const {
  if (Empty()) return;
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Gdi32's own entry, which msimg32's AlphaBlend only forwards to: gdi32 is a known DLL,
  // msimg32 is not, and the program imports known DLLs only.
  GdiAlphaBlend(target, to_x, to_y, w, h, dc_.Get(), x, y, w, h, blend);
}

TScopedRegion RegionFromRectangles(const std::vector<RECT>& rectangles) {
  if (rectangles.empty()) return {};
  // RGNDATA is a header followed by the rectangles; build it in one buffer.
  std::vector<uint8_t> buffer(sizeof(RGNDATAHEADER) + rectangles.size() * sizeof(RECT));
  RGNDATAHEADER header{};
  header.dwSize = sizeof header;
  header.iType = RDH_RECTANGLES;
  header.nCount = static_cast<DWORD>(rectangles.size());
  header.nRgnSize = static_cast<DWORD>(rectangles.size() * sizeof(RECT));
  // The header wants the box around all rectangles. It starts as the first one and grows: (0, 0,
  // 10, 5) and (4, 2, 20, 9) give (0, 0, 20, 9).
  RECT bounds = rectangles.front();
  for (const RECT& r : rectangles) {
    bounds.left = std::min(bounds.left, r.left);
    bounds.top = std::min(bounds.top, r.top);
    bounds.right = std::max(bounds.right, r.right);
    bounds.bottom = std::max(bounds.bottom, r.bottom);
  }
  header.rcBound = bounds;
  std::memcpy(buffer.data(), &header, sizeof header);
  std::memcpy(buffer.data() + sizeof header, rectangles.data(), rectangles.size() * sizeof(RECT));
  return TScopedRegion(ExtCreateRegion(nullptr, static_cast<DWORD>(buffer.size()),
                                       reinterpret_cast<const RGNDATA*>(buffer.data())));
}

// Draws straight from the caller's buffer at its own size, without a surface. The buffer must hold
// width * height * 4 bytes.
void DrawPixels(HDC target, int x, int y, int width, int height, const uint8_t* bgra) {
  const BITMAPINFO info = TopDownInfo(width, height);
  SetDIBitsToDevice(target, x, y, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                    static_cast<UINT>(height), bgra, &info, DIB_RGB_COLORS);
}

}  // namespace quor
