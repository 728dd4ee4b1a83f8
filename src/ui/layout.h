#pragma once
// Where everything sits in the main window, and the colours the window draws itself. The
// artwork in resources/ is drawn to this layout (news area, bar grooves, label well), and
// the window and the tests both read it from here.

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>

#include "ui/geometry.h"
#include "ui/pixel_image.h"
#include "ui/window_texts.h"

namespace quor {

// The client area; the background picture has exactly this size.
inline constexpr int kWindowWidth = 800;
inline constexpr int kWindowHeight = 600;

// Background pixels of this colour are holes in the window. The background uses it for the
// rounded corners and for its bottom three rows, so the visible window is 597 rows high.
inline constexpr TRgb kKeyColor{0, 255, 0};

// Pictures, as resource names of the program and as files of the artwork folder. A
// picture that carries words (a button's caption painted in) has a variant for each
// language besides Russian (ui/skin_pictures.h); one without words serves every language.
struct TPictureName {
  const char* Resource;
  const char* FileName;
  bool HasWords = false;
};
inline constexpr TPictureName kBackgroundPicture{"BACKGROUND", "background.png"};

// The news pane's panel.
inline constexpr TRect kNewsPanelBounds{12, 42, 775, 440};

// Labels draw only their text, transparently over the background, inside their Area:
// from its left edge or against its right edge, with the top of the text at TextTop. A
// text too wide for its area is shortened with an ellipsis (ui/text_fit.h), never drawn
// past it. Font: Tahoma, regular, character height 11 pixels without internal leading (8
// points at 96 dots per inch; a negative height of -11 in a logical font).
inline constexpr const char* kLabelFontName = "Tahoma";
inline constexpr int kLabelFontHeight = 11;

enum class TTextAlign { Left, Right };

struct TLabelLayout {
  TRect Area;
  int TextTop = 0;
  TTextAlign Align = TTextAlign::Left;
  TRgb Color;
  // The caption, in the player's language; none for the status line, which starts empty
  // and shows what the run writes.
  std::optional<TWindowText> Caption;
};
// The status line, as wide as the bars below it: it ends well before the buttons.
inline constexpr TLabelLayout kInfoLabel{
    {127, 510, 429, 18}, 512, TTextAlign::Left, {94, 127, 143}, std::nullopt};
// The bars' captions end just before their bars, however wide the font draws them, and
// start no further left than the status well's edge.
inline constexpr TLabelLayout kLabelA{
    {28, 524, 96, 16}, 526, TTextAlign::Right, {133, 157, 179}, TWindowText::CurrentFile};
inline constexpr TLabelLayout kLabelB{
    {28, 540, 96, 16}, 541, TTextAlign::Right, {133, 157, 179}, TWindowText::AllFiles};
// Between the status text and the progress line beside it (ui/status_line.h).
inline constexpr int kStatusLineGap = 12;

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

// The window's buttons. Every table of something per button lists them in this order,
// one entry each, and says whose entry it is (HasOneEntryPerButton checks that).
enum class TButtonId { Start, Check, Cancel, Minimize, Close, Count };
inline constexpr size_t kButtonCount = static_cast<size_t>(TButtonId::Count);

constexpr size_t ButtonIndex(TButtonId id) {
  return static_cast<size_t>(id);
}

// True when `table` holds exactly one entry for each button, the entry of `id` at
// ButtonIndex(id). Every per-button table static_asserts it, so a table that misses,
// repeats or swaps a button does not compile.
template <class Table>
constexpr bool HasOneEntryPerButton(const Table& table) {
  if (std::size(table) != kButtonCount) return false;
  for (size_t i = 0; i < kButtonCount; ++i) {
    if (ButtonIndex(table[i].Id) != i) return false;
  }
  return true;
}

// A button's rectangle is the size of one piece of its strip; the strip is four pieces wide.
struct TButtonLayout {
  TButtonId Id;
  TRect Bounds;
  TPictureName Picture;
};
inline constexpr auto kButtons = std::to_array<TButtonLayout>({
    {TButtonId::Start, {688, 487, 95, 92}, {"START", "start.png", true}},
    {TButtonId::Check, {575, 506, 101, 27}, {"CHECK", "check.png", true}},
    {TButtonId::Cancel, {575, 535, 101, 27}, {"CANCEL", "cancel.png", true}},
    {TButtonId::Minimize, {748, 15, 20, 20}, {"MINIMIZE", "minimize.png"}},
    {TButtonId::Close, {768, 15, 20, 20}, {"CLOSE", "close.png"}},
});
static_assert(HasOneEntryPerButton(kButtons));

constexpr const TButtonLayout& ButtonLayout(TButtonId id) {
  return kButtons[ButtonIndex(id)];
}

}  // namespace quor
