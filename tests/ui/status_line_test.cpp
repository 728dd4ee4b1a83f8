/*
 * Checks where the window's texts go and how they are shortened to fit. The first test holds the
 * fixed layout to its rules: labels, buttons and bars must not cover one another. The others work
 * on computed places: LayoutStatusLine shares one area between a status and a progress text, and
 * PlaceText aligns a measured text within its area. Widths come from a simple measuring function
 * instead of a real font, so the expected pixels can be worked out by hand.
 */
#include "ui/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/layout.h"

namespace quor {
namespace {

// Counts characters, not bytes, so a Cyrillic letter or the ellipsis is 5 pixels wide like a Latin
// one.
int FiveEach(std::string_view text) {
  return 5 * CharacterCount(text);
}

TEST(StatusLine, TheStatusAreaLiesClearOfEveryButtonAndTheLabelsClearOfTheBars) {
  for (const TButtonLayout& button : kButtons) {
    SCOPED_TRACE(button.Picture.Resource);
    for (const TLabelLayout& label : {kInfoLabel, kLabelA, kLabelB})
      EXPECT_FALSE(label.Area.Intersects(button.Bounds)) << "label at " << label.Area.Top;
  }
  for (const TLabelLayout& label : {kInfoLabel, kLabelA, kLabelB}) {
    SCOPED_TRACE(testing::Message() << "label at " << label.Area.Top);
    EXPECT_FALSE(label.Area.Intersects(kProgressBar.Bounds));
    EXPECT_FALSE(label.Area.Intersects(kProgressBarTotal.Bounds));
    // The line where the text starts must lie within the label's own area.
    EXPECT_TRUE(label.Area.Contains(TPoint{label.Area.Left, label.TextTop}));
  }
  EXPECT_FALSE(kLabelA.Area.Intersects(kLabelB.Area));
  EXPECT_FALSE(kInfoLabel.Area.Intersects(kLabelA.Area));
  // The labels end before their bars; the status line spans the bars' width.
  EXPECT_LT(kLabelA.Area.Right(), kProgressBar.Bounds.Left);
  EXPECT_LT(kLabelB.Area.Right(), kProgressBarTotal.Bounds.Left);
  EXPECT_EQ(kInfoLabel.Area.Left, kProgressBar.Bounds.Left);
  EXPECT_EQ(kInfoLabel.Area.Right(), kProgressBar.Bounds.Right());
}

TEST(StatusLine, TheProgressLineTakesTheRightEndAndTheStatusWhatIsLeft) {
  const TRect area{100, 10, 300, 14};  // the progress line gets 300 - 12 - 75 = 213 at most
  struct TCase {
    const char* name;
    std::string status;
    std::vector<std::string> progress;  // its forms, longest first
    TRect status_area;
    TRect progress_area;
    std::string shown_status;
    std::string shown_progress;
  };
  const std::string long_status(70, 's');  // 350 pixels
  // "12 МиБ из 188 МиБ" has 17 characters, 85 pixels, so it starts at 400 - 85 = 315 and leaves
  // the status 300 - 85 - 12 = 203. That holds 40 characters: 20, the ellipsis and 19. Where no
  // form fits into 213 pixels, the shortest is cut to 42 characters, 210 pixels, and the status
  // keeps 78. Without progress the status gets the whole area.
  const TCase kCases[] = {
      {"status alone, fits",
       "Проверка файлов..",
       {},
       area,
       {400, 10, 0, 14},
       "Проверка файлов..",
       ""},
      {"status alone, too long",
       long_status,
       {},
       area,
       {400, 10, 0, 14},
       std::string(30, 's') + "…" + std::string(29, 's'),
       ""},
      {"both fit",
       "Загрузка",
       {"12 МиБ из 188 МиБ"},
       {100, 10, 203, 14},
       {315, 10, 85, 14},
       "Загрузка",
       "12 МиБ из 188 МиБ"},
      {"long status beside the progress",
       long_status,
       {"12 МиБ из 188 МиБ"},
       {100, 10, 203, 14},
       {315, 10, 85, 14},
       std::string(20, 's') + "…" + std::string(19, 's'),
       "12 МиБ из 188 МиБ"},
      {"the longest form that fits",
       "ok",
       {std::string(50, 'a'), std::string(30, 'b'), std::string(10, 'c')},
       {100, 10, 138, 14},
       {250, 10, 150, 14},
       "ok",
       std::string(30, 'b')},
      {"no form fits: the shortest loses its end",
       "ok",
       {std::string(60, 'a'), std::string(52, 'b')},
       {100, 10, 78, 14},
       {190, 10, 210, 14},
       "ok",
       std::string(41, 'b') + "…"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TStatusLine line = LayoutStatusLine(area, c.status, c.progress, 12, FiveEach);
    EXPECT_EQ(line.StatusArea, c.status_area);
    EXPECT_EQ(line.ProgressArea, c.progress_area);
    EXPECT_EQ(line.Status, c.shown_status);
    EXPECT_EQ(line.Progress, c.shown_progress);
    // Whatever the texts, both stay inside the area and apart, and the status keeps a
    // quarter of it.
    EXPECT_TRUE(area.Contains(line.StatusArea));
    // Without progress its area is zero pixels wide at the right edge, x = 400, and that must
    // still count as inside.
    EXPECT_TRUE(area.Contains(line.ProgressArea));
    EXPECT_FALSE(line.StatusArea.Intersects(line.ProgressArea));
    EXPECT_GE(line.StatusArea.Width, area.Width / 4);
    EXPECT_LE(FiveEach(line.Status), line.StatusArea.Width);
    EXPECT_LE(FiveEach(line.Progress), line.ProgressArea.Width);
  }
}

TEST(StatusLine, ATextIsPlacedByItsAlignmentAndClippedToItsArea) {
  // The area ends at x = 124 and y = 540. Right alignment puts a 70 pixel text at 124 - 70 = 54. A
  // 120 pixel text is cut to 96 and starts at the left edge under either alignment, and a height
  // of 20 from 526 is cut to 540 - 526 = 14.
  const TRect area{28, 524, 96, 16};
  EXPECT_EQ(PlaceText(area, 526, TTextAlign::Right, 70, 13), (TRect{54, 526, 70, 13}));
  EXPECT_EQ(PlaceText(area, 526, TTextAlign::Left, 70, 13), (TRect{28, 526, 70, 13}));
  // Too wide and too tall for the area: no pixel outside it.
  EXPECT_EQ(PlaceText(area, 526, TTextAlign::Right, 120, 20), (TRect{28, 526, 96, 14}));
  EXPECT_EQ(PlaceText(area, 526, TTextAlign::Left, 120, 13), (TRect{28, 526, 96, 13}));
}

}  // namespace
}  // namespace quor
