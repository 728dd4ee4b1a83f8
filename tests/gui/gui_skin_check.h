#pragma once
// The window on the screen against the pictures it is drawn from: the skin as a program
// carries it, in one language or the other, and a screenshot of the window checked pixel
// for pixel against that skin at the window's scale.

#include <windows.h>

#include <array>
#include <string>

#include "gui_driver.h"
#include "shell/language.h"
#include "ui/image_button.h"
#include "ui/layout.h"
#include "ui/pixel_image.h"
#include "ui/ui_scale.h"

namespace quor::test::gui {

// A program's pictures: the background and each button's pieces.
struct TSkin {
  TPixelImage Background;
  std::array<TImageButtonPieces, kButtonCount> Pieces;
};

// The pictures `module` carries for `language`, named here, not by the program's rule: in
// English the English picture of each picture with words ("START_EN"), which must be there,
// and the Russian one of every other. Throws when a picture is missing.
TSkin LoadSkin(HMODULE module, TLanguage language);

// A program file, loaded for its resources only.
class TResourceModule {
 public:
  explicit TResourceModule(const std::string& exe);
  ~TResourceModule();
  TResourceModule(const TResourceModule&) = delete;
  TResourceModule& operator=(const TResourceModule&) = delete;
  HMODULE Get() const { return module_; }

 private:
  HMODULE module_;
};

// The factor the window draws its 96-DPI layout at, as it tells it.
TUiScale WindowScale(HWND window);
RECT WindowRect(HWND window);

// A screenshot of the window (its rectangle, over a backdrop of kBackdropColor) against
// the skin drawn at the window's scale: the desktop shows through exactly the key pixels
// of the scaled background, which is the region; outside the areas the window draws its
// controls into, every pixel is the scaled background's; each button shows the scaled
// piece it says it draws; every label draws inside its area, against the side it is
// aligned to; both bars are full.
void ExpectSkinAtScale(const TPixelImage& shot, const TSkin& skin, HWND window);

// The window, captured once the screen has settled; with `backdrop` put below it first.
TPixelImage CaptureWindow(HWND window, TBackdrop* backdrop = nullptr);
// The window's rectangle with a margin around it, for a backdrop.
RECT Around(HWND window);

}  // namespace quor::test::gui
