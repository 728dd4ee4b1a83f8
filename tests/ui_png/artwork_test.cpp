// The committed artwork (drawn by scripts/make-artwork) against the window's layout and
// rules: the outline it cuts, the controls it leaves room for and the button strips, in
// each language the window speaks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/png_image.h"
#include "ui/image_button.h"
#include "ui/layout.h"
#include "ui/picture_scale.h"
#include "ui/skin_pictures.h"
#include "ui/thin_bar.h"
#include "ui/ui_scale.h"
#include "ui/window_region.h"

namespace quor {
namespace {

constexpr TLanguage kLanguages[] = {TLanguage::Ru, TLanguage::En};

const char* LanguageName(TLanguage language) {
  return language == TLanguage::En ? "en" : "ru";
}

std::string ArtworkPath(const std::string& file_name) {
  return std::string(QUOR_RESOURCES_DIR) + "/" + file_name;
}

bool ArtworkExists(const std::string& file_name) {
  return std::filesystem::exists(ArtworkPath(file_name));
}

// The file the window shows for `picture` in `language`, as it chooses among the names.
std::string ArtworkPath(const TPictureName& picture, TLanguage language) {
  for (const std::string& name : PictureFileNames(picture, language)) {
    if (ArtworkExists(name)) return ArtworkPath(name);
  }
  return ArtworkPath(picture.FileName);
}

// Decodes the picture on the first call and hands out the same image afterwards, so the tests that
// scan it do not load it again.
const TPixelImage& Background() {
  static const TPixelImage background =
      test::LoadPngImage(ArtworkPath(kBackgroundPicture.FileName));
  return background;
}

// Compares colour only. The point must lie inside the picture, so callers check the edges first.
bool IsKey(const TPixelImage& image, int x, int y) {
  return PixelColor(image.At(x, y)) == kKeyColor;
}

TEST(Artwork, BackgroundIsAWindowSizedOpaqueColourPicture) {
  const test::TPngInfo info = test::ReadPngInfo(ArtworkPath(kBackgroundPicture.FileName));
  EXPECT_EQ(info.Width, kWindowWidth);
  EXPECT_EQ(info.Height, kWindowHeight);
  // Holes are marked by the key colour alone, so the file needs no alpha channel. A palette or
  // 16-bit channels are ruled out as well.
  EXPECT_FALSE(info.HasAlpha);
  EXPECT_TRUE(info.HasColor);
  EXPECT_FALSE(info.Paletted);
  EXPECT_FALSE(info.SixteenBit);
}

// Compares RegionRuns with a separate pixel-by-pixel scan in both directions: the runs must cover
// each visible pixel and no key pixel.
TEST(Artwork, TheVisibleRegionIsExactlyTheNonKeyPixels) {
  const TPixelImage& background = Background();
  const std::vector<TRegionRun> runs = RegionRuns(background, kKeyColor);
  ASSERT_FALSE(runs.empty());

  // Mark what the runs cover, and check each run is bounded by the key or the edge.
  std::vector<char> covered(background.Pixels().size(), 0);
  for (const TRegionRun& run : runs) {
    SCOPED_TRACE(testing::Message() << "run " << run.Y << ": " << run.X0 << ".." << run.X1);
    ASSERT_LT(run.X0, run.X1);
    // Together with the next line this proves the run cannot be extended. The edge test comes
    // first, so column -1 or the column past the right edge is never read.
    ASSERT_TRUE(run.X0 == 0 || IsKey(background, run.X0 - 1, run.Y));
    ASSERT_TRUE(run.X1 == kWindowWidth || IsKey(background, run.X1, run.Y));
    for (int x = run.X0; x < run.X1; ++x) {
      // Rows lie one after another, kWindowWidth entries each. This index fits the vector only if
      // the picture has the window's size, which the test above checks.
      covered[static_cast<std::size_t>(run.Y) * kWindowWidth + static_cast<std::size_t>(x)] = 1;
    }
  }
  long long visible = 0;
  for (int y = 0; y < kWindowHeight; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) {
      const bool key = IsKey(background, x, y);
      visible += key ? 0 : 1;
      ASSERT_EQ(covered[static_cast<std::size_t>(y) * kWindowWidth + static_cast<std::size_t>(x)],
                key ? 0 : 1)
          << "pixel " << x << "," << y;
    }
  }
  // The marks cannot show a pixel covered twice, because they are only 0 or 1. Overlapping runs
  // would make this sum larger than the count.
  EXPECT_EQ(RegionArea(runs), visible);
}

TEST(Artwork, TheBottomThreeRowsAreCutAway) {
  const TPixelImage& background = Background();
  const std::vector<TRegionRun> runs = RegionRuns(background, kKeyColor);
  // Finds the largest row number that still has a run.
  const auto lowest = std::max_element(
      runs.begin(), runs.end(), [](const TRegionRun& a, const TRegionRun& b) { return a.Y < b.Y; });
  // Guards the dereference below: with no runs at all, max_element returns end().
  ASSERT_NE(lowest, runs.end());
  EXPECT_EQ(lowest->Y, 596);
  for (const TRegionRun& run : runs) EXPECT_LT(run.Y, 597) << "run in row " << run.Y;
  // The loop above shows that no run reaches these rows; this one reads the picture itself, so the
  // result does not rest on RegionRuns alone.
  for (int y = 597; y < kWindowHeight; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) ASSERT_TRUE(IsKey(background, x, y)) << x << "," << y;
  }
}

// The table samples corners, edge middles and a few inner points; the loop then covers the area
// outside the corner squares. Inside a square only the sampled points are checked, so the exact
// curve may change as long as it stays within 16 pixels.
TEST(Artwork, KeyColourOnlyRoundsTheCorners) {
  const TPixelImage& background = Background();
  // Rounded corners: the very corner pixels are holes, the middle of every edge is not.
  struct TCase {
    int x;
    int y;
    bool hole;
  };
  constexpr TCase kCases[] = {
      {0, 0, true},    {799, 0, true},    {0, 596, true},    {799, 596, true},
      {400, 0, false}, {0, 300, false},   {799, 300, false}, {400, 596, false},
      {20, 20, false}, {779, 576, false}, {400, 597, true},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(IsKey(background, c.x, c.y), c.hole);
  }
  // Away from the corner squares every pixel above the cut rows is part of the window.
  constexpr int kCorner = 16;
  for (int y = 0; y < 597; ++y) {
    for (int x = 0; x < kWindowWidth; ++x) {
      // The lower squares are measured from the cut at row 597, not from the picture's bottom, so
      // they begin at row 581.
      const bool in_corner =
          (x < kCorner || x >= kWindowWidth - kCorner) && (y < kCorner || y >= 597 - kCorner);
      if (!in_corner) {
        ASSERT_FALSE(IsKey(background, x, y)) << x << "," << y;
      }
    }
  }
}

// A window region clips whatever is drawn outside it, so a key-coloured pixel under a control
// would punch a hole into that control.
TEST(Artwork, NoControlSitsOverAHole) {
  const TPixelImage& background = Background();
  std::vector<std::pair<std::string, TRect>> areas = {
      {"news", kNewsPanelBounds},
      {"file bar", kProgressBar.Bounds},
      {"total bar", kProgressBarTotal.Bounds},
  };
  for (const TButtonLayout& button : kButtons)
    areas.emplace_back(button.Picture.Resource, button.Bounds);
  for (const auto& [name, area] : areas) {
    SCOPED_TRACE(name);
    // Bottom() and Right() are the first row and column past the area, hence the strict
    // comparisons.
    for (int y = area.Top; y < area.Bottom(); ++y) {
      for (int x = area.Left; x < area.Right(); ++x) {
        ASSERT_FALSE(IsKey(background, x, y)) << x << "," << y;
      }
    }
  }
}

// The artwork at the densities of common screens, as the window scales it: the outline
// keeps its shape (the cut rows and the corners, no hole anywhere else, no control over
// a hole), and the scaled face keeps the key colour out.
TEST(Artwork, TheScaledBackgroundKeepsItsOutline) {
  const TPixelImage& background = Background();
  const long long area = RegionArea(RegionRuns(background, kKeyColor));
  for (const TUiScale& scale : {TUiScale(120, 96), TUiScale(144, 96), TUiScale(168, 96),
                                TUiScale(192, 96), TUiScale(1280, 800)}) {
    SCOPED_TRACE(testing::Message() << scale.Numerator() << "/" << scale.Denominator());
    const TSize size = scale.Apply(TSize{kWindowWidth, kWindowHeight});
    const TPixelImage scaled = ScaleKeyedPicture(background, size.Width, size.Height, kKeyColor);
    // The rows below the scaled row 597 are cut away; the ones above it are not, but at
    // their corners.
    const int cut = scale.Apply(597);
    const int corner = scale.Apply(16);
    for (int y = 0; y < size.Height; ++y) {
      for (int x = 0; x < size.Width; ++x) {
        const bool in_corner =
            (x < corner || x >= size.Width - corner) && (y < corner || y >= cut - corner);
        if (y >= cut + 1) {
          ASSERT_TRUE(IsKey(scaled, x, y)) << x << "," << y;
        } else if (y < cut - 1 && !in_corner) {
          ASSERT_FALSE(IsKey(scaled, x, y)) << x << "," << y;
        }
      }
    }
    // The visible area grows with the square of the factor.
    const double factor = static_cast<double>(scale.Numerator()) / scale.Denominator();
    EXPECT_NEAR(static_cast<double>(RegionArea(RegionRuns(scaled, kKeyColor))),
                static_cast<double>(area) * factor * factor,
                0.01 * static_cast<double>(area) * factor * factor);
    std::vector<TRect> controls = {kNewsPanelBounds, kProgressBar.Bounds, kProgressBarTotal.Bounds,
                                   kInfoLabel.Area,  kLabelA.Area,        kLabelB.Area};
    for (const TButtonLayout& button : kButtons) controls.push_back(button.Bounds);
    for (const TRect& control : controls) {
      const TRect scaled_control = scale.Apply(control);
      for (int y = scaled_control.Top; y < scaled_control.Bottom(); ++y) {
        for (int x = scaled_control.Left; x < scaled_control.Right(); ++x)
          ASSERT_FALSE(IsKey(scaled, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(Artwork, AnEmptyBarLooksLikeItsGroove) {
  // The grooves are black where the bars lie, so a bar at position 0 (all background
  // colour) changes nothing, and a full one covers exactly its groove.
  const TPixelImage& background = Background();
  for (const TBarLayout& layout : {kProgressBar, kProgressBarTotal}) {
    SCOPED_TRACE(testing::Message() << "bar at " << layout.Bounds.Left << "," << layout.Bounds.Top);
    const TThinBar bar(layout.Bounds.Width, layout.Bounds.Height, layout.Color1, layout.Color2,
                       layout.Background);
    // The images are compared as a whole, so a groove that is one pixel too short or not quite the
    // bar's background colour fails.
    EXPECT_EQ(CropImage(background, layout.Bounds), bar.Draw());
  }
}

// Averages on the 0 to 255 channel scale, used to compare the button states without fixing exact
// pixels.
struct TPieceLook {
  double Luminance = 0;   // mean over the button's opaque part
  double Saturation = 0;  // mean max - min channel over the same part
  double Coverage = 0;    // mean alpha
};

// Coverage averages over all pixels, while the two colour values use only the nearly solid ones.
// The piece must hold at least one pixel, because its size is a divisor.
TPieceLook Look(const TPixelImage& piece) {
  TPieceLook look;
  long long counted = 0;
  for (const TPixel& pixel : piece.Pixels()) {
    look.Coverage += pixel.Alpha;
    // Leaves out see-through corners and soft edges, whose colour hardly shows and would blur the
    // averages.
    if (pixel.Alpha < 200) continue;
    ++counted;
    // The weights add up to 1, so a grey of 100 has luminance 100. A pixel of 200, 100, 50 gives
    // 124.2 here and 200 - 50 = 150 as saturation.
    look.Luminance += 0.299 * pixel.Red + 0.587 * pixel.Green + 0.114 * pixel.Blue;
    look.Saturation += std::max({pixel.Red, pixel.Green, pixel.Blue}) -
                       std::min({pixel.Red, pixel.Green, pixel.Blue});
  }
  look.Coverage /= static_cast<double>(piece.Pixels().size());
  // Without a nearly solid pixel both colour values stay 0 instead of being divided by zero.
  if (counted > 0) {
    look.Luminance /= static_cast<double>(counted);
    look.Saturation /= static_cast<double>(counted);
  }
  return look;
}

// Every picture with words has its English one: the same size and kind of picture and
// the same outline (alpha), with other words on it. One without words has none, and the
// Russian one serves.
TEST(Artwork, EveryPictureWithWordsHasAnEnglishOneOfTheSameShape) {
  std::vector<TPictureName> pictures = {kBackgroundPicture};
  for (const TButtonLayout& button : kButtons) pictures.push_back(button.Picture);
  for (const TPictureName& picture : pictures) {
    SCOPED_TRACE(picture.FileName);
    const std::string english = PictureFileNames(picture, TLanguage::En).front();
    ASSERT_NE(english, picture.FileName);
    if (!picture.HasWords) {
      EXPECT_FALSE(ArtworkExists(english));
      continue;
    }
    ASSERT_TRUE(ArtworkExists(english));
    const test::TPngInfo ru = test::ReadPngInfo(ArtworkPath(picture.FileName));
    const test::TPngInfo en = test::ReadPngInfo(ArtworkPath(english));
    EXPECT_EQ(en.Width, ru.Width);
    EXPECT_EQ(en.Height, ru.Height);
    EXPECT_EQ(en.HasAlpha, ru.HasAlpha);
    EXPECT_EQ(en.HasColor, ru.HasColor);
    const TPixelImage ru_image = test::LoadPngImage(ArtworkPath(picture.FileName));
    const TPixelImage en_image = test::LoadPngImage(ArtworkPath(english));
    ASSERT_EQ(en_image.Pixels().size(), ru_image.Pixels().size());
    long long differing = 0;
    for (size_t i = 0; i < ru_image.Pixels().size(); ++i) {
      const TPixel a = ru_image.Pixels()[i];
      const TPixel b = en_image.Pixels()[i];
      ASSERT_EQ(a.Alpha, b.Alpha) << "pixel " << i;
      differing += PixelColor(a) != PixelColor(b);
    }
    // The caption of each of the four pieces: a good many pixels, in every piece.
    EXPECT_GT(differing, 4 * 40) << "the English picture has no words of its own";
    const TImageButtonPieces ru_pieces = CutButtonStrip(ru_image);
    const TImageButtonPieces en_pieces = CutButtonStrip(en_image);
    EXPECT_NE(ru_pieces.Normal, en_pieces.Normal);
    EXPECT_NE(ru_pieces.Hover, en_pieces.Hover);
    EXPECT_NE(ru_pieces.Pressed, en_pieces.Pressed);
    EXPECT_NE(ru_pieces.Disabled, en_pieces.Disabled);
  }
}

TEST(Artwork, ButtonStripsHoldFourPiecesOfTheButtonSize) {
  for (const TLanguage language : kLanguages)
    for (const TButtonLayout& button : kButtons) {
      SCOPED_TRACE(testing::Message() << button.Picture.FileName << " " << LanguageName(language));
      const std::string path = ArtworkPath(button.Picture, language);
      const test::TPngInfo info = test::ReadPngInfo(path);
      EXPECT_EQ(info.Width, 4 * button.Bounds.Width);
      EXPECT_EQ(info.Height, button.Bounds.Height);
      EXPECT_TRUE(info.HasAlpha);
      const TImageButtonPieces pieces = CutButtonStrip(test::LoadPngImage(path));
      for (const TPixelImage* piece :
           {&pieces.Normal, &pieces.Hover, &pieces.Pressed, &pieces.Disabled}) {
        EXPECT_EQ(piece->Width(), button.Bounds.Width);
        EXPECT_EQ(piece->Height(), button.Bounds.Height);
      }
      // Rounded shapes: the corner pixel is see-through, the middle is solid.
      const TPixelImage& normal = pieces.Normal;
      EXPECT_EQ(normal.At(0, 0).Alpha, 0);
      EXPECT_EQ(normal.At(normal.Width() - 1, 0).Alpha, 0);
      EXPECT_EQ(normal.At(normal.Width() / 2, normal.Height() / 2).Alpha, 255);
    }
}

TEST(Artwork, ButtonStatesLookDifferentTheWayTheyShould) {
  for (const TLanguage language : kLanguages)
    for (const TButtonLayout& button : kButtons) {
      SCOPED_TRACE(testing::Message() << button.Picture.FileName << " " << LanguageName(language));
      const TImageButtonPieces pieces =
          CutButtonStrip(test::LoadPngImage(ArtworkPath(button.Picture, language)));
      const TPieceLook normal = Look(pieces.Normal);
      const TPieceLook hover = Look(pieces.Hover);
      const TPieceLook pressed = Look(pieces.Pressed);
      const TPieceLook disabled = Look(pieces.Disabled);
      EXPECT_GT(hover.Luminance, normal.Luminance + 8) << "hover is brighter";
      EXPECT_LT(pressed.Luminance, normal.Luminance - 8) << "pressed is darker";
      EXPECT_LT(disabled.Luminance, normal.Luminance - 8) << "disabled is dimmer";
      EXPECT_LT(disabled.Saturation, normal.Saturation / 2) << "disabled is nearly grey";
      EXPECT_LE(disabled.Coverage, normal.Coverage) << "disabled is no more solid";
      EXPECT_NE(pieces.Normal, pieces.Hover);
      EXPECT_NE(pieces.Normal, pieces.Pressed);
      EXPECT_NE(pieces.Hover, pieces.Pressed);
    }
}

}  // namespace
}  // namespace quor
