/*
 * Both entry points run the same chain: source pixels become premultiplied float channels,
 * Resample filters them along rows and then columns, and Unpremultiply turns a filtered pixel back
 * into straight-alpha bytes. They differ in where coverage comes from: ScalePicture filters the
 * picture's own alpha, ScaleKeyedPicture a mask that is 0 on the key colour and 255 elsewhere.
 * Empty pictures and sizes are turned away first, because the later steps divide by the target
 * size and index the source unchecked.
 */
#include "ui/picture_scale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace quor {
namespace {

// Catmull-Rom: the cubic with a = -1/2, two source pixels either side.
constexpr double kKernelRadius = 2.0;

// The weight at distance x: 1 at 0, 0.5625 at 0.5, 0 at 1, -0.0625 at 1.5, and 0 from 2 on. The
// negative part lets filtered values leave 0..255, which is why ToByte clamps.
double CubicKernel(double x) {
  constexpr double a = -0.5;
  x = std::abs(x);
  if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
  if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
  return 0;
}

// The source pixels one destination pixel is made of, and their weights (summing to 1).
struct TTaps {
  // Weights[k] belongs to source pixel First + k.
  int First = 0;
  std::vector<float> Weights;
};

std::vector<TTaps> TapsFor(int from, int to) {
  const double ratio = static_cast<double>(from) / to;
  // Shrinking widens the kernel, so that every source pixel contributes.
  const double stretch = std::max(1.0, ratio);
  const double support = kKernelRadius * stretch;
  std::vector<TTaps> taps(static_cast<std::size_t>(to));
  for (int i = 0; i < to; ++i) {
    // Measured between pixel centres, hence the halves. From 4 pixels to 2, pixel 0 has centre 1
    // and support 4, so its range -3..5 is cut to 0..4.
    const double centre = (i + 0.5) * ratio;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int last = std::min(from, static_cast<int>(std::ceil(centre + support)));
    TTaps& tap = taps[static_cast<std::size_t>(i)];
    tap.First = first;
    double sum = 0;
    std::vector<double> weights;
    for (int j = first; j < last; ++j) {
      weights.push_back(CubicKernel((j + 0.5 - centre) / stretch));
      sum += weights.back();
    }
    // Dividing by the sum makes up for taps cut off at the borders; without it the picture's edges
    // would change in brightness and alpha.
    for (const double w : weights) tap.Weights.push_back(static_cast<float>(w / sum));
  }
  return taps;
}

// Premultiplied channels (blue, green, red, alpha) in 0..255, one row after another.
using TPlane = std::vector<std::array<float, 4>>;

// Two one-dimensional passes give the same filter as one over a square of taps, at less cost.
// `wide` already has the new width but still the old height, so the second pass must index it with
// to_width.
TPlane Resample(const TPlane& source, int width, int height, int to_width, int to_height) {
  const std::vector<TTaps> across = TapsFor(width, to_width);
  const std::vector<TTaps> down = TapsFor(height, to_height);
  const auto at = [](int x, int y, int w) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
  };
  TPlane wide(static_cast<std::size_t>(to_width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < to_width; ++x) {
      const TTaps& tap = across[static_cast<std::size_t>(x)];
      std::array<float, 4> sum{};
      for (std::size_t k = 0; k < tap.Weights.size(); ++k) {
        const auto& pixel = source[at(tap.First + static_cast<int>(k), y, width)];
        for (std::size_t c = 0; c < 4; ++c) sum[c] += pixel[c] * tap.Weights[k];
      }
      wide[at(x, y, to_width)] = sum;
    }
  }
  TPlane result(static_cast<std::size_t>(to_width) * static_cast<std::size_t>(to_height));
  for (int y = 0; y < to_height; ++y) {
    const TTaps& tap = down[static_cast<std::size_t>(y)];
    for (int x = 0; x < to_width; ++x) {
      std::array<float, 4> sum{};
      for (std::size_t k = 0; k < tap.Weights.size(); ++k) {
        const auto& pixel = wide[at(x, tap.First + static_cast<int>(k), to_width)];
        for (std::size_t c = 0; c < 4; ++c) sum[c] += pixel[c] * tap.Weights[k];
      }
      result[at(x, y, to_width)] = sum;
    }
  }
  return result;
}

// The clamp comes before the cast, so an overshoot of 260 becomes 255 instead of wrapping to 4.
std::uint8_t ToByte(float value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 255.0f)));
}

// The colour of a filtered pixel, premultiplication undone. By the filtered alpha before
// it is limited to 0..255: where the kernel overshoots, colour and alpha overshoot alike,
// and the colour comes out as it was. `pixel[3]` > 0.
TPixel Unpremultiply(const std::array<float, 4>& pixel) {
  // With a filtered alpha of 51, undo is 5 and a stored 20 becomes colour 100 again.
  const float undo = 255.0f / pixel[3];
  return TPixel{ToByte(pixel[0] * undo), ToByte(pixel[1] * undo), ToByte(pixel[2] * undo),
                ToByte(pixel[3])};
}

// `opacity` gives each source pixel's alpha in 0..255.
template <class TOpacity>
TPlane Premultiplied(const TPixelImage& image, TOpacity opacity) {
  TPlane plane;
  plane.reserve(image.Pixels().size());
  for (const TPixel& pixel : image.Pixels()) {
    const float alpha = static_cast<float>(opacity(pixel));
    const float share = alpha / 255.0f;
    // Red 200 at alpha 51 is stored as 40; at alpha 0 all channels are 0.
    plane.push_back({pixel.Blue * share, pixel.Green * share, pixel.Red * share, alpha});
  }
  return plane;
}

bool Unchanged(const TPixelImage& image, int width, int height) {
  return image.Width() == width && image.Height() == height;
}

}  // namespace

TPixelImage ScalePicture(const TPixelImage& image, int width, int height) {
  if (image.Empty() || width <= 0 || height <= 0) return {};
  // Filtering even at the same size would turn the colour of fully transparent pixels to black.
  if (Unchanged(image, width, height)) return image;
  const TPlane scaled = Resample(Premultiplied(image, [](const TPixel& p) { return p.Alpha; }),
                                 image.Width(), image.Height(), width, height);
  TPixelImage result(width, height, TPixel{0, 0, 0, 0});
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    // Leaves the pixel transparent black, and keeps zero and negative alphas away from the
    // division in Unpremultiply.
    if (ToByte(scaled[i][3]) == 0) continue;
    result.Pixels()[i] = Unpremultiply(scaled[i]);
  }
  return result;
}

TPixelImage ScaleKeyedPicture(const TPixelImage& image, int width, int height, TRgb key) {
  if (image.Empty() || width <= 0 || height <= 0) return {};
  if (Unchanged(image, width, height)) return image;
  // The picture's own alpha is not read here; the key colour alone decides coverage.
  const TPlane scaled = Resample(
      Premultiplied(image, [key](const TPixel& p) { return PixelColor(p) == key ? 0 : 255; }),
      image.Width(), image.Height(), width, height);
  TPixelImage result(width, height, OpaquePixel(key));
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    if (scaled[i][3] < 127.5f) continue;  // at least half hole: a hole
    TPixel pixel = Unpremultiply(scaled[i]);
    // Partial coverage at a hole's edge has done its work in the threshold and the colour, so the
    // pixel becomes fully opaque.
    pixel.Alpha = 255;
    // A face pixel equal to the key would read as a hole. Green goes one down, or from 0 up to 1,
    // so it cannot wrap.
    if (PixelColor(pixel) == key)
      pixel.Green = static_cast<std::uint8_t>(key.Green > 0 ? key.Green - 1 : 1);
    result.Pixels()[i] = pixel;
  }
  return result;
}

}  // namespace quor
