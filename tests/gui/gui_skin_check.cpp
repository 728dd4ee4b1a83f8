/*
 * Loads a skin's pictures from a module's resources and checks a screen capture of the updater's
 * window against them, pixel by pixel. LoadSkin decodes the expected pictures, CaptureWindow cuts
 * the window out of a screen capture, and ExpectSkinAtScale compares the two. The comparison also
 * queries the live window for its scale, state and button pieces, so the window must still exist
 * and look as it did when captured. It expects a backdrop of kBackdropColor behind the window,
 * both bars full and a status long enough to fill its area.
 */
#include "gui_skin_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "gui_fixture.h"
#include "picture_win.h"
#include "shell/wide_text_win.h"
#include "ui/picture_scale.h"
#include "window_query_win.h"

namespace quor::test::gui {
namespace {

// Each channel is judged alone, so a pixel may be off by the full tolerance in all three at once.
bool Near(TPixel a, TPixel b, int tolerance) {
  return std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
         std::abs(a.Blue - b.Blue) <= tolerance;
}

}  // namespace

TSkin LoadSkin(HMODULE module, TLanguage language) {
  const auto picture = [&](const TPictureName& name) {
    std::string resource = name.Resource;
    // Pictures without words have one resource for both languages. A missing English picture
    // throws below and does not fall back to the Russian one.
    if (language == TLanguage::En && name.HasWords) resource += "_EN";
    const std::string_view bytes = ResourceBytes(Utf8ToWide(resource).c_str(), module);
    if (bytes.empty()) throw std::runtime_error("no picture " + resource);
    return DecodePicture(bytes);
  };
  TSkin skin;
  skin.Background = picture(kBackgroundPicture);
  for (const TButtonLayout& button : kButtons)
    skin.Pieces[ButtonIndex(button.Id)] = CutButtonStrip(picture(button.Picture));
  return skin;
}

// Mapped as data, so none of the module's code runs. A failed load leaves a null handle, which
// callers must check through Get().
TResourceModule::TResourceModule(const std::string& exe)
    : module_(LoadLibraryExW(Utf8ToWide(exe).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}

TResourceModule::~TResourceModule() {
  if (module_) FreeLibrary(module_);
}

TUiScale WindowScale(HWND window) {
  return TUiScale(static_cast<int>(Query(window, kQueryScaleNumerator)),
                  static_cast<int>(Query(window, kQueryScaleDenominator)));
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// A failed ASSERT here returns from this function only: the remaining checks are skipped, but the
// calling test goes on.
void ExpectSkinAtScale(const TPixelImage& shot, const TSkin& skin, HWND window) {
  const TUiScale scale = WindowScale(window);
  const TSize size = scale.Apply(TSize{skin.Background.Width(), skin.Background.Height()});
  ASSERT_EQ(shot.Width(), size.Width);
  ASSERT_EQ(shot.Height(), size.Height);
  const TPixelImage background =
      ScaleKeyedPicture(skin.Background, size.Width, size.Height, kKeyColor);

  // Areas the window paints over the background, left out of the plain background comparison.
  // Buttons, texts and bars get their own checks further down; the news panel is only left out.
  std::vector<TRect> drawn;
  for (const TLabelLayout* label : {&kInfoLabel, &kLabelA, &kLabelB})
    drawn.push_back(scale.Apply(label->Area));
  drawn.push_back(scale.Apply(kProgressBar.Bounds));
  drawn.push_back(scale.Apply(kProgressBarTotal.Bounds));
  for (const TButtonLayout& button : kButtons) drawn.push_back(scale.Apply(button.Bounds));
  if (HasState(window, kStateNewsShown)) drawn.push_back(scale.Apply(kNewsPanelBounds));
  const auto is_drawn = [&](int x, int y) {
    for (const TRect& r : drawn) {
      if (r.Contains(TPoint{x, y})) return true;
    }
    return false;
  };
  int holes = 0, hole_mismatches = 0, covered_by_backdrop = 0, face_mismatches = 0;
  TPoint first_face_mismatch;
  for (int y = 0; y < size.Height; ++y) {
    for (int x = 0; x < size.Width; ++x) {
      const TRgb want = PixelColor(background.At(x, y));
      const TRgb got = PixelColor(shot.At(x, y));
      if (want == kKeyColor) {
        ++holes;
        if (got != kBackdropColor) ++hole_mismatches;
      } else if (got == kBackdropColor && want != kBackdropColor) {
        // Tested before is_drawn, so a desktop pixel showing through a control's area counts too.
        ++covered_by_backdrop;
      } else if (!is_drawn(x, y) && got != want) {
        if (face_mismatches++ == 0) first_face_mismatch = {x, y};
      }
    }
  }
  // Without this, a background that had lost its key colour would pass the hole check with nothing
  // compared.
  EXPECT_GT(holes, 3 * size.Width) << "the bottom rows at least are key colour";
  EXPECT_EQ(hole_mismatches, 0) << "key-colour pixels where the desktop does not show";
  EXPECT_EQ(covered_by_backdrop, 0) << "window pixels where the desktop shows";
  EXPECT_EQ(face_mismatches, 0) << "pixels drawn outside every control's area, the first at "
                                << first_face_mismatch.X << "," << first_face_mismatch.Y;

  // Each button: its piece, scaled to the button, over the scaled background. (GDI's
  // blending may round a step apart from the portable one.)
  for (const TButtonLayout& layout : kButtons) {
    SCOPED_TRACE(layout.Picture.Resource);
    const TRect bounds = scale.Apply(layout.Bounds);
    // Asked after the capture, so a button that changed its piece in between would be compared
    // with the wrong picture.
    const auto piece = static_cast<TButtonPiece>(QueryButtonPiece(window, layout.Id));
    TPixelImage want = CropImage(background, bounds);
    DrawImageOver(want,
                  ScalePicture(PieceImage(skin.Pieces[ButtonIndex(layout.Id)], piece), bounds.Width,
                               bounds.Height),
                  0, 0);
    int mismatches = 0;
    for (int y = 0; y < bounds.Height; ++y) {
      for (int x = 0; x < bounds.Width; ++x)
        mismatches += !Near(want.At(x, y), shot.At(bounds.Left + x, bounds.Top + y), 2);
    }
    EXPECT_EQ(mismatches, 0);
  }

  // The texts: drawn, and against the side of their area they are aligned to (a long
  // status shortened to the width of its area, not cut off short of it).
  struct TTextArea {
    const char* name;
    TRect area;
    int slack;  // how far short of the area's right end the text may stop
  };
  const TTextArea kTexts[] = {
      {"status", scale.Apply(kInfoLabel.Area), scale.Apply(14)},
      {"label A", scale.Apply(kLabelA.Area), scale.Apply(4)},
      {"label B", scale.Apply(kLabelB.Area), scale.Apply(4)},
  };
  for (const TTextArea& text : kTexts) {
    SCOPED_TRACE(text.name);
    // Both start outside the area, so an area without text leaves them crossed: for columns 10 to
    // 109 they stay 110 and 9, and the ASSERT below fails.
    int leftmost = text.area.Right();
    int rightmost = text.area.Left - 1;
    for (int y = text.area.Top; y < text.area.Bottom(); ++y) {
      for (int x = text.area.Left; x < text.area.Right(); ++x) {
        // Differences of up to 8 in a channel count as background, not text.
        if (Near(shot.At(x, y), background.At(x, y), 8)) continue;
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
    ASSERT_LE(leftmost, rightmost) << "no text drawn";
    // With Right() at 110 and a slack of 14, the last text pixel must be at column 95 or beyond.
    EXPECT_GE(rightmost, text.area.Right() - 1 - text.slack)
        << "the text ends " << text.area.Right() - 1 - rightmost << " pixels short of its area";
  }

  // Both bars full: their ends in their colours.
  for (const TBarLayout* bar : {&kProgressBar, &kProgressBarTotal}) {
    // Compared exactly, without the tolerance the buttons get.
    const TRect bounds = scale.Apply(bar->Bounds);
    EXPECT_EQ(PixelColor(shot.At(bounds.Left, bounds.Top)), bar->Color1);
    EXPECT_EQ(PixelColor(shot.At(bounds.Right() - 1, bounds.Bottom() - 1)), bar->Color2);
  }
}

// Cuts from the whole screen, so the capture includes what shows through the window's holes. With
// no backdrop given the window order stays as it is, for a caller that has placed its own.
TPixelImage CaptureWindow(HWND window, TBackdrop* backdrop) {
  if (backdrop) backdrop->PlaceBelow(window);
  const RECT rect = WindowRect(window);
  return CropImage(CaptureSettledScreen(),
                   {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top});
}

RECT Around(HWND window) {
  RECT around = WindowRect(window);
  // Grows each side by 30 pixels at any scale, so a backdrop of this size reaches past the
  // window's edges.
  InflateRect(&around, 30, 30);
  return around;
}

}  // namespace quor::test::gui
