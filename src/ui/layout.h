#pragma once
// Where everything sits in the main window, and the colours the window draws itself. The
// artwork in resources/ is drawn to this layout (news area, bar grooves, label well), and
// the window and the tests both read it from here.

#include <array>

#include "ui/geometry.h"
#include "ui/pixel_image.h"

namespace quor {

// The client area; the background picture has exactly this size.
inline constexpr int kWindowWidth = 800;
inline constexpr int kWindowHeight = 600;

// Background pixels of this colour are holes in the window. The background uses it for the
// rounded corners and for its bottom three rows, so the visible window is 597 rows high.
inline constexpr TRgb kKeyColor{0, 255, 0};

// Pictures, as resource names of the program and as files of the artwork folder.
struct TPictureName {
  const char* Resource;
  const char* FileName;
};
inline constexpr TPictureName kBackgroundPicture{"BACKGROUND", "background.png"};

// The news pane's panel.
inline constexpr TRect kNewsPanelBounds{12, 42, 775, 440};

// Labels draw only their text, transparently over the background, with the top-left corner
// of the text at Origin. Font: Tahoma, regular, character height 11 pixels without internal
// leading (8 points at 96 dots per inch; a negative height of -11 in a logical font).
inline constexpr const char* kLabelFontName = "Tahoma";
inline constexpr int kLabelFontHeight = 11;

struct TLabelLayout {
  TPoint Origin;
  TRgb Color;
  const char* Text;  // UTF-8; the status line starts empty
};
inline constexpr TLabelLayout kInfoLabel{{127, 512}, {94, 127, 143}, ""};
inline constexpr TLabelLayout kLabelA{{40, 526}, {133, 157, 179}, "Текущий файл:"};
inline constexpr TLabelLayout kLabelB{{40, 541}, {133, 157, 179}, "Всего файлов:"};

struct TBarLayout {
  TRect Bounds;
  TRgb Color1;  // at the left end
  TRgb Color2;  // at the right end
  TRgb Background;
};
// The current-file bar, one solid colour.
inline constexpr TBarLayout kProgressBar{{127, 531, 429, 5}, {62, 91, 150}, {62, 91, 150}, {}};
// The overall bar, a slight red gradient.
inline constexpr TBarLayout kProgressBarTotal{{127, 546, 429, 5}, {151, 66, 69}, {151, 66, 53}, {}};

// A button's rectangle is the size of one piece of its strip; the strip is four pieces wide.
struct TButtonLayout {
  TRect Bounds;
  TPictureName Picture;
};
inline constexpr TButtonLayout kStartButton{{688, 487, 95, 92}, {"START", "start.png"}};
inline constexpr TButtonLayout kCheckButton{{575, 506, 101, 27}, {"CHECK", "check.png"}};
inline constexpr TButtonLayout kCancelButton{{575, 535, 101, 27}, {"CANCEL", "cancel.png"}};
inline constexpr TButtonLayout kMinimizeButton{{748, 15, 20, 20}, {"MINIMIZE", "minimize.png"}};
inline constexpr TButtonLayout kCloseButton{{768, 15, 20, 20}, {"CLOSE", "close.png"}};

inline constexpr std::array<TButtonLayout, 5> kButtons{kStartButton, kCheckButton, kCancelButton,
                                                       kMinimizeButton, kCloseButton};

}  // namespace quor
