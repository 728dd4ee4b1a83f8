#pragma once
// Points and rectangles in pixels, shared by the skin's rules and the window that applies them.

namespace quor {

struct TPoint {
  int X = 0;
  int Y = 0;

  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

// Left and Top are included, Left + Width and Top + Height are not.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;

  constexpr int Right() const { return Left + Width; }
  constexpr int Bottom() const { return Top + Height; }
  constexpr bool Empty() const { return Width <= 0 || Height <= 0; }
  constexpr bool Contains(TPoint point) const {
    return point.X >= Left && point.X < Right() && point.Y >= Top && point.Y < Bottom();
  }
  // True when every pixel of `inner` lies in this rectangle; an empty `inner` lies anywhere.
  constexpr bool Contains(const TRect& inner) const {
    return inner.Empty() || (inner.Left >= Left && inner.Right() <= Right() && inner.Top >= Top &&
                             inner.Bottom() <= Bottom());
  }
  constexpr bool Intersects(const TRect& other) const {
    return !Empty() && !other.Empty() && Left < other.Right() && other.Left < Right() &&
           Top < other.Bottom() && other.Top < Bottom();
  }

  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

struct TSize {
  int Width = 0;
  int Height = 0;

  friend constexpr bool operator==(const TSize&, const TSize&) = default;
};

}  // namespace quor
