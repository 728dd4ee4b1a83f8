#include "ui/layout.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quor {
namespace {

TEST(WindowLayout, EveryControlLiesInsideTheVisibleWindow) {
  // The bottom three rows are cut away, so nothing may reach into them.
  const TRect visible{0, 0, kWindowWidth, kWindowHeight - 3};
  for (const TButtonLayout& button : kButtons) {
    SCOPED_TRACE(button.Picture.Resource);
    EXPECT_TRUE(visible.Contains(button.Bounds));
    EXPECT_FALSE(button.Bounds.Empty());
  }
  for (const TBarLayout& bar : {kProgressBar, kProgressBarTotal}) {
    EXPECT_TRUE(visible.Contains(bar.Bounds));
  }
  EXPECT_TRUE(visible.Contains(kNewsPanelBounds));
  for (const TLabelLayout& label : {kInfoLabel, kLabelA, kLabelB}) {
    EXPECT_TRUE(visible.Contains(label.Area));
    EXPECT_FALSE(label.Area.Empty());
  }
}

TEST(WindowLayout, ControlsDoNotOverlap) {
  struct TNamed {
    const char* name;
    TRect bounds;
  };
  const TNamed kControls[] = {
      {"START", ButtonLayout(TButtonId::Start).Bounds},
      {"CHECK", ButtonLayout(TButtonId::Check).Bounds},
      {"CANCEL", ButtonLayout(TButtonId::Cancel).Bounds},
      {"MINIMIZE", ButtonLayout(TButtonId::Minimize).Bounds},
      {"CLOSE", ButtonLayout(TButtonId::Close).Bounds},
      {"file bar", kProgressBar.Bounds},
      {"total bar", kProgressBarTotal.Bounds},
      {"news", kNewsPanelBounds},
  };
  for (const TNamed& a : kControls) {
    for (const TNamed& b : kControls) {
      if (&a == &b) continue;
      SCOPED_TRACE(std::string(a.name) + " and " + b.name);
      EXPECT_FALSE(a.bounds.Intersects(b.bounds));
    }
  }
}

TEST(WindowLayout, APerButtonTableMustListEachButtonOnceInOrder) {
  struct TEntry {
    TButtonId Id;
  };
  using enum TButtonId;
  EXPECT_TRUE(HasOneEntryPerButton(
      std::to_array<TEntry>({{Start}, {Check}, {Cancel}, {Minimize}, {Close}})));
  EXPECT_FALSE(
      HasOneEntryPerButton(std::to_array<TEntry>({{Start}, {Check}, {Cancel}, {Minimize}})))
      << "one missing";
  EXPECT_FALSE(HasOneEntryPerButton(
      std::array<TEntry, kButtonCount>{{{Start}, {Check}, {Cancel}, {Minimize}}}))
      << "one missing, the array filled up";
  EXPECT_FALSE(HasOneEntryPerButton(
      std::to_array<TEntry>({{Start}, {Cancel}, {Check}, {Minimize}, {Close}})))
      << "two swapped";
  EXPECT_FALSE(HasOneEntryPerButton(
      std::to_array<TEntry>({{Start}, {Check}, {Cancel}, {Minimize}, {Close}, {Close}})))
      << "one too many";
}

TEST(WindowLayout, BarsAre429PixelsWideOnBlack) {
  // A bar's Max is its width, so a position is a number of filled pixels.
  EXPECT_EQ(kProgressBar.Bounds.Width, 429);
  EXPECT_EQ(kProgressBarTotal.Bounds.Width, 429);
  EXPECT_EQ(kProgressBar.Background, (TRgb{0, 0, 0}));
  EXPECT_EQ(kProgressBarTotal.Background, (TRgb{0, 0, 0}));
}

TEST(WindowLayout, PictureNamesPairResourcesWithArtworkFiles) {
  for (const TButtonLayout& button : kButtons) {
    const std::string resource = button.Picture.Resource;
    std::string lower;
    for (const char c : resource) lower += static_cast<char>(c - 'A' + 'a');
    EXPECT_EQ(std::string(button.Picture.FileName), lower + ".png");
  }
  EXPECT_EQ(std::string(kBackgroundPicture.FileName), "background.png");
}

}  // namespace
}  // namespace quor
