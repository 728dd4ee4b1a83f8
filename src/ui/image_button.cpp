/*
 * Cuts a button's strip into pictures, tracks its press and hover from mouse events, and picks the
 * picture to draw. Press state and hover are kept apart, so a held button can lose and regain the
 * pointer without ending the press. ChooseButtonPiece combines both with the pictures that exist,
 * and PieceImage maps its answer to pixels.
 */
#include "ui/image_button.h"

namespace quor {

TImageButtonPieces CutButtonStrip(const TPixelImage& strip) {
  // A strip 403 wide gives pieces of 100; columns 400 to 402 are dropped.
  const int width = strip.Width() / 4;
  const int height = strip.Height();
  auto piece = [&](int index) { return CropImage(strip, TRect{index * width, 0, width, height}); };
  return TImageButtonPieces{piece(0), piece(1), piece(2), piece(3)};
}

void TImageButtonState::SetEnabled(bool enabled) {
  if (enabled == Enabled()) return;
  // The hover flag stays as it was, so a button enabled again under the pointer can show Hover at
  // once.
  state_ = enabled ? TButtonState::Up : TButtonState::Disabled;
}

void TImageButtonState::MouseEnter() {
  if (Enabled()) hover_ = true;
}

void TImageButtonState::MouseLeave() {
  hover_ = false;
}

void TImageButtonState::MouseMove() {
  // While the button is down, moves reported from outside by mouse capture must not bring back the
  // hover that MouseLeave cleared.
  if (!hover_ && state_ != TButtonState::Down) hover_ = true;
}

void TImageButtonState::LeftPress() {
  if (state_ == TButtonState::Up) state_ = TButtonState::Down;
}

bool TImageButtonState::LeftRelease(bool inside) {
  if (state_ != TButtonState::Down) return false;
  // The press ends wherever the release lands; only the return value depends on `inside`.
  state_ = TButtonState::Up;
  return inside;
}

TButtonPiece ChooseButtonPiece(const TImageButtonState& button, const TImageButtonPieces& pieces) {
  TButtonPiece piece = TButtonPiece::Normal;
  // Held with the pointer outside, no branch matches and Normal stays; held inside without a
  // Pressed picture, Hover is tried next.
  if (button.State() == TButtonState::Down && button.Hover() && !pieces.Pressed.Empty()) {
    piece = TButtonPiece::Pressed;
  } else if (button.Hover() && !pieces.Hover.Empty() && button.Enabled()) {
    piece = TButtonPiece::Hover;
  } else if (button.State() == TButtonState::Disabled) {
    piece = pieces.Disabled.Empty() ? TButtonPiece::Normal : TButtonPiece::Disabled;
  }
  return PieceImage(pieces, piece).Empty() ? TButtonPiece::None : piece;
}

const TPixelImage& PieceImage(const TImageButtonPieces& pieces, TButtonPiece piece) {
  // Static, so the returned reference outlives the call.
  static const TPixelImage kNothing;
  switch (piece) {
    case TButtonPiece::Normal:
      return pieces.Normal;
    case TButtonPiece::Hover:
      return pieces.Hover;
    case TButtonPiece::Pressed:
      return pieces.Pressed;
    case TButtonPiece::Disabled:
      return pieces.Disabled;
    case TButtonPiece::None:
      break;
  }
  return kNothing;
}

}  // namespace quor
