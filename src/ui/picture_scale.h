#pragma once
// The skin's pictures at another size, for screens denser than the 96 DPI they are drawn
// for. Colours are filtered with a cubic kernel (Catmull-Rom: sharp, without the blur of a
// linear filter) weighted by their alpha, so transparent pixels lend no colour to their
// opaque neighbours; when a picture shrinks, the kernel widens so every source pixel
// counts.

#include "ui/pixel_image.h"

namespace quor {

// `image` resampled to width x height. The same size gives an exact copy; an empty image
// or a size <= 0 gives the empty picture.
TPixelImage ScalePicture(const TPixelImage& image, int width, int height);

// A picture whose pixels of the key colour are holes (the window's background): the holes
// are scaled as coverage, and a pixel of the result is the key colour exactly where the
// holes cover at least half of it. Every other pixel takes the filtered colour of the
// non-key pixels alone, so no key colour bleeds into the face, and is never the key colour
// itself (one that comes out so is moved by one step of green). Opaque throughout.
TPixelImage ScaleKeyedPicture(const TPixelImage& image, int width, int height, TRgb key);

}  // namespace quor
