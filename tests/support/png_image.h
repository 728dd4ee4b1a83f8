#pragma once
// PNG files as plain pixel buffers, for the tests of the skin and the artwork. Built only
// where libpng is installed (the native tree); the program itself decodes its pictures
// with the system's reader.

#include <string>

#include "ui/pixel_image.h"

namespace quor::test {

// What a PNG file's header says about its pixels.
struct TPngInfo {
  int Width = 0;
  int Height = 0;
  bool HasAlpha = false;    // an alpha channel or a transparency chunk
  bool HasColor = false;    // not grey
  bool Paletted = false;    // colour-mapped
  bool SixteenBit = false;  // 16 bits per channel
};

// Reads the header; throws std::runtime_error when the file is missing or no PNG.
TPngInfo ReadPngInfo(const std::string& path);

// Decodes any PNG (grey, palette, 16-bit, with or without alpha) to 8-bit pixels with
// straight alpha, opaque where the file has no alpha. Throws std::runtime_error.
TPixelImage LoadPngImage(const std::string& path);

// Writes 8-bit RGBA with the image's alpha, or 8-bit RGB when `with_alpha` is false.
// Throws std::runtime_error.
void SavePngImage(const std::string& path, const TPixelImage& image, bool with_alpha = true);

}  // namespace quor::test
