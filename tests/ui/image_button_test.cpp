#include "ui/image_button.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quor {
namespace {

// A strip whose every column has its own colour and alpha, so each piece shows which
// columns it was cut from.
TPixel Column(int x, int y) {
  return TPixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 77,
                static_cast<std::uint8_t>(255 - x)};
}

TPixelImage Strip(int width, int height) {
  TPixelImage strip(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) strip.At(x, y) = Column(x, y);
  }
  return strip;
}

TEST(ImageButtonStrip, CutsFourPiecesSideBySideAndDropsTheRest) {
  struct TCase {
    int width;
    int height;
    int piece_width;
  };
  constexpr TCase kCases[] = {
      {380, 92, 95}, {404, 27, 101}, {80, 20, 20}, {8, 2, 2}, {9, 2, 2},
      {10, 3, 2},    {11, 1, 2},     {4, 1, 1},    {7, 2, 1},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "strip " << c.width << " x " << c.height);
    const TImageButtonPieces pieces = CutButtonStrip(Strip(c.width, c.height));
    const TPixelImage* ordered[] = {&pieces.Normal, &pieces.Hover, &pieces.Pressed,
                                    &pieces.Disabled};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "piece " << i);
      const TPixelImage& piece = *ordered[i];
      ASSERT_EQ(piece.Width(), c.piece_width);
      ASSERT_EQ(piece.Height(), c.height);
      for (int y = 0; y < piece.Height(); ++y) {
        for (int x = 0; x < piece.Width(); ++x) {
          ASSERT_EQ(piece.At(x, y), Column(i * c.piece_width + x, y)) << x << "," << y;
        }
      }
    }
  }
}

TEST(ImageButtonStrip, AStripNarrowerThanFourPixelsGivesNothingToDraw) {
  for (const int width : {0, 1, 3}) {
    SCOPED_TRACE(width);
    const TImageButtonPieces pieces = CutButtonStrip(Strip(width, 5));
    EXPECT_TRUE(pieces.Normal.Empty());
    EXPECT_TRUE(pieces.Hover.Empty());
    EXPECT_TRUE(pieces.Pressed.Empty());
    EXPECT_TRUE(pieces.Disabled.Empty());
    EXPECT_EQ(ChooseButtonPiece(TImageButtonState(), pieces), TButtonPiece::None);
  }
}

enum class TEvent { Enable, Disable, Enter, Leave, Move, Press, ReleaseInside, ReleaseOutside };

// Feeds the events to a fresh button; returns the number of clicks.
int Apply(TImageButtonState& button, std::initializer_list<TEvent> events) {
  int clicks = 0;
  for (const TEvent event : events) {
    switch (event) {
      case TEvent::Enable:
        button.SetEnabled(true);
        break;
      case TEvent::Disable:
        button.SetEnabled(false);
        break;
      case TEvent::Enter:
        button.MouseEnter();
        break;
      case TEvent::Leave:
        button.MouseLeave();
        break;
      case TEvent::Move:
        button.MouseMove();
        break;
      case TEvent::Press:
        button.LeftPress();
        break;
      case TEvent::ReleaseInside:
        clicks += button.LeftRelease(true) ? 1 : 0;
        break;
      case TEvent::ReleaseOutside:
        clicks += button.LeftRelease(false) ? 1 : 0;
        break;
    }
  }
  return clicks;
}

TImageButtonPieces FullPieces() {
  return CutButtonStrip(Strip(16, 4));
}

TEST(ImageButtonState, EventSequencesGiveStateHoverPieceAndClicks) {
  using enum TEvent;
  struct TCase {
    const char* name;
    std::initializer_list<TEvent> events;
    TButtonState state;
    bool hover;
    TButtonPiece piece;
    int clicks;
  };
  const TCase kCases[] = {
      {"untouched", {}, TButtonState::Up, false, TButtonPiece::Normal, 0},
      {"pointer over", {Enter}, TButtonState::Up, true, TButtonPiece::Hover, 0},
      {"pointer over and away", {Enter, Leave}, TButtonState::Up, false, TButtonPiece::Normal, 0},
      {"move without an enter", {Move}, TButtonState::Up, true, TButtonPiece::Hover, 0},
      {"held down", {Enter, Press}, TButtonState::Down, true, TButtonPiece::Pressed, 0},
      {"click", {Enter, Press, ReleaseInside}, TButtonState::Up, true, TButtonPiece::Hover, 1},
      {"two clicks",
       {Enter, Press, ReleaseInside, Press, ReleaseInside},
       TButtonState::Up,
       true,
       TButtonPiece::Hover,
       2},
      {"moving while held keeps it pressed",
       {Enter, Press, Move, Move},
       TButtonState::Down,
       true,
       TButtonPiece::Pressed,
       0},
      {"dragged off while held shows normal",
       {Enter, Press, Leave},
       TButtonState::Down,
       false,
       TButtonPiece::Normal,
       0},
      {"dragged off and released is no click",
       {Enter, Press, Leave, ReleaseOutside},
       TButtonState::Up,
       false,
       TButtonPiece::Normal,
       0},
      {"dragged off and back is pressed again",
       {Enter, Press, Leave, Enter},
       TButtonState::Down,
       true,
       TButtonPiece::Pressed,
       0},
      {"dragged off and back then released clicks",
       {Enter, Press, Leave, Enter, ReleaseInside},
       TButtonState::Up,
       true,
       TButtonPiece::Hover,
       1},
      {"press with no hover yet still clicks",
       {Press, ReleaseInside},
       TButtonState::Up,
       false,
       TButtonPiece::Normal,
       1},
      {"release without a press is no click",
       {Enter, ReleaseInside},
       TButtonState::Up,
       true,
       TButtonPiece::Hover,
       0},
      {"a repeated enable keeps a press",
       {Enter, Press, Enable},
       TButtonState::Down,
       true,
       TButtonPiece::Pressed,
       0},
      {"disabled", {Disable}, TButtonState::Disabled, false, TButtonPiece::Disabled, 0},
      {"disabled ignores enter",
       {Disable, Enter},
       TButtonState::Disabled,
       false,
       TButtonPiece::Disabled,
       0},
      {"disabled never shows hover",
       {Disable, Move},
       TButtonState::Disabled,
       true,
       TButtonPiece::Disabled,
       0},
      {"disabled under the pointer",
       {Enter, Disable},
       TButtonState::Disabled,
       true,
       TButtonPiece::Disabled,
       0},
      {"disabled takes no press and gives no click",
       {Disable, Enter, Move, Press, ReleaseInside},
       TButtonState::Disabled,
       true,
       TButtonPiece::Disabled,
       0},
      {"disabled while held gives no click",
       {Enter, Press, Disable, ReleaseInside},
       TButtonState::Disabled,
       true,
       TButtonPiece::Disabled,
       0},
      {"enabled again is up", {Disable, Enable}, TButtonState::Up, false, TButtonPiece::Normal, 0},
      {"enabled again under the pointer shows hover",
       {Enter, Disable, Enable},
       TButtonState::Up,
       true,
       TButtonPiece::Hover,
       0},
      {"enabled again after a press was cut short",
       {Enter, Press, Disable, Enable, ReleaseInside},
       TButtonState::Up,
       true,
       TButtonPiece::Hover,
       0},
  };
  const TImageButtonPieces pieces = FullPieces();
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TImageButtonState button;
    EXPECT_EQ(Apply(button, c.events), c.clicks);
    EXPECT_EQ(button.State(), c.state);
    EXPECT_EQ(button.Hover(), c.hover);
    EXPECT_EQ(button.Enabled(), c.state != TButtonState::Disabled);
    EXPECT_EQ(ChooseButtonPiece(button, pieces), c.piece);
  }
}

TEST(ImageButtonState, EmptyPiecesFallBackAsTheRulesSay) {
  using enum TEvent;
  const TPixelImage picture(2, 2);
  struct TCase {
    const char* name;
    std::initializer_list<TEvent> events;
    bool normal, hover, pressed, disabled;  // which pieces have pixels
    TButtonPiece piece;
  };
  const TCase kCases[] = {
      {"held, no pressed piece: hover",
       {Enter, Press},
       true,
       true,
       false,
       true,
       TButtonPiece::Hover},
      {"held, only normal", {Enter, Press}, true, false, false, true, TButtonPiece::Normal},
      {"over, no hover piece", {Enter}, true, false, true, true, TButtonPiece::Normal},
      {"disabled, no disabled piece", {Disable}, true, true, true, false, TButtonPiece::Normal},
      {"disabled, only a disabled piece",
       {Disable},
       false,
       false,
       false,
       true,
       TButtonPiece::Disabled},
      {"up, no normal piece", {}, false, true, true, true, TButtonPiece::None},
      {"over, only a hover piece", {Enter}, false, true, false, false, TButtonPiece::Hover},
      {"dragged off, no normal piece",
       {Enter, Press, Leave},
       false,
       true,
       true,
       true,
       TButtonPiece::None},
      {"nothing at all", {Enter, Press}, false, false, false, false, TButtonPiece::None},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TImageButtonPieces pieces;
    if (c.normal) pieces.Normal = picture;
    if (c.hover) pieces.Hover = picture;
    if (c.pressed) pieces.Pressed = picture;
    if (c.disabled) pieces.Disabled = picture;
    TImageButtonState button;
    Apply(button, c.events);
    const TButtonPiece piece = ChooseButtonPiece(button, pieces);
    EXPECT_EQ(piece, c.piece);
    EXPECT_EQ(PieceImage(pieces, piece).Empty(), piece == TButtonPiece::None);
  }
}

TEST(ImageButtonState, PieceImageNamesEachPicture) {
  const TImageButtonPieces pieces = FullPieces();
  EXPECT_EQ(&PieceImage(pieces, TButtonPiece::Normal), &pieces.Normal);
  EXPECT_EQ(&PieceImage(pieces, TButtonPiece::Hover), &pieces.Hover);
  EXPECT_EQ(&PieceImage(pieces, TButtonPiece::Pressed), &pieces.Pressed);
  EXPECT_EQ(&PieceImage(pieces, TButtonPiece::Disabled), &pieces.Disabled);
  EXPECT_TRUE(PieceImage(pieces, TButtonPiece::None).Empty());
  // The pieces differ, so choosing one really picks other pixels.
  EXPECT_NE(pieces.Normal, pieces.Hover);
  EXPECT_NE(pieces.Pressed, pieces.Disabled);
}

}  // namespace
}  // namespace quor
