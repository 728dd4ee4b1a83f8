#include "support/png_image.h"

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quor::test {

namespace {

// libpng's simplified interface reports errors in the structure instead of jumping out,
// which keeps it safe to call from C++; this owns the structure's internal state.
class TPngReader {
 public:
  explicit TPngReader(const std::string& path) : path_(path) {
    image_.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image_, path.c_str()) == 0) Fail();
  }
  ~TPngReader() { png_image_free(&image_); }
  TPngReader(const TPngReader&) = delete;
  TPngReader& operator=(const TPngReader&) = delete;

  png_image& Image() { return image_; }
  [[noreturn]] void Fail() { throw std::runtime_error("PNG " + path_ + ": " + image_.message); }

 private:
  std::string path_;
  png_image image_{};
};

}  // namespace

TPngInfo ReadPngInfo(const std::string& path) {
  TPngReader reader(path);
  const png_image& image = reader.Image();
  TPngInfo info;
  info.Width = static_cast<int>(image.width);
  info.Height = static_cast<int>(image.height);
  info.HasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  info.HasColor = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  info.Paletted = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  info.SixteenBit = (image.format & PNG_FORMAT_FLAG_LINEAR) != 0;
  return info;
}

TPixelImage LoadPngImage(const std::string& path) {
  TPngReader reader(path);
  png_image& image = reader.Image();
  // 8-bit BGRA is TPixel's byte order, so libpng writes straight into the buffer.
  image.format = PNG_FORMAT_BGRA;
  TPixelImage result(static_cast<int>(image.width), static_cast<int>(image.height));
  if (png_image_finish_read(&image, nullptr, result.Pixels().data(), 0, nullptr) == 0) {
    reader.Fail();
  }
  return result;
}

void SavePngImage(const std::string& path, const TPixelImage& image, bool with_alpha) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(image.Width());
  out.height = static_cast<png_uint_32>(image.Height());
  out.format = with_alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  const void* bytes = image.Pixels().data();
  // Without alpha the rows are three bytes a pixel; the colours go as they are, never
  // composited over anything.
  std::vector<std::uint8_t> packed;
  if (!with_alpha) {
    packed.reserve(image.Pixels().size() * 3);
    for (const TPixel& pixel : image.Pixels()) {
      packed.push_back(pixel.Blue);
      packed.push_back(pixel.Green);
      packed.push_back(pixel.Red);
    }
    bytes = packed.data();
  }
  const int ok = png_image_write_to_file(&out, path.c_str(), 0, bytes, 0, nullptr);
  const std::string message = out.message;
  png_image_free(&out);
  if (ok == 0) throw std::runtime_error("PNG " + path + ": " + message);
}

}  // namespace quor::test
