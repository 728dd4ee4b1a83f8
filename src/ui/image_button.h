#pragma once
// An image button: four pictures cut from one strip, and the state rules that pick the one
// to show. The window feeds mouse and enable events in and draws the chosen piece.

#include "ui/pixel_image.h"

namespace quor {

// The four pictures of a button, each the size of the button.
struct TImageButtonPieces {
  TPixelImage Normal;
  TPixelImage Hover;
  TPixelImage Pressed;
  TPixelImage Disabled;

  friend bool operator==(const TImageButtonPieces&, const TImageButtonPieces&) = default;
};

// Cuts a strip into its four pieces, side by side from the left: normal, hover, pressed,
// disabled. Each is strip width / 4 (integer division) wide and as high as the strip, so the
// columns past 4 * (width / 4) belong to no piece. Colours and alpha are copied. A strip
// narrower than 4 pixels gives four empty pieces.
TImageButtonPieces CutButtonStrip(const TPixelImage& strip);

enum class TButtonState { Up, Down, Disabled };

// Which picture a button shows; None when there is nothing to draw.
enum class TButtonPiece { None, Normal, Hover, Pressed, Disabled };

// The state machine of one button. It starts enabled and up, with the mouse elsewhere.
// Events that do not apply in the current state are ignored. Every event may change the
// piece to show; the window redraws when ChooseButtonPiece answers differently afterwards.
class TImageButtonState {
 public:
  TButtonState State() const { return state_; }
  // The mouse is over the button (as far as the events told).
  bool Hover() const { return hover_; }
  bool Enabled() const { return state_ != TButtonState::Disabled; }

  // Disabling sets state disabled, enabling sets state up; setting the value the button
  // already has changes nothing (a press in progress survives a repeated enable).
  void SetEnabled(bool enabled);
  // The mouse came over the button: sets the hover flag, only on an enabled button.
  void MouseEnter();
  // The mouse left the button: clears the hover flag.
  void MouseLeave();
  // The mouse moved inside the button: sets the hover flag if it is clear and the button is
  // not down (catches a pointer that was already over the button when it appeared).
  void MouseMove();
  // The left button went down over this button: up becomes down.
  void LeftPress();
  // The left button went up; `inside` tells whether the pointer is over the button. A down
  // button becomes up. Returns true when this is a click: the button was down and the
  // release came inside it. The window should capture the mouse while a button is down, so
  // that a release outside reaches it and ends the press.
  bool LeftRelease(bool inside);

  friend bool operator==(const TImageButtonState&, const TImageButtonState&) = default;

 private:
  TButtonState state_ = TButtonState::Up;
  bool hover_ = false;
};

// The piece to draw: Pressed when the button is down, the mouse is over it and that piece
// is not empty; else Hover when the mouse is over it, it is enabled and that piece is not
// empty; else Disabled when it is disabled (Normal if the disabled piece is empty); else
// Normal. None when the chosen picture is empty (a button without a strip draws nothing).
TButtonPiece ChooseButtonPiece(const TImageButtonState& button, const TImageButtonPieces& pieces);

// The picture of `piece`; the empty picture for None.
const TPixelImage& PieceImage(const TImageButtonPieces& pieces, TButtonPiece piece);

}  // namespace quor
