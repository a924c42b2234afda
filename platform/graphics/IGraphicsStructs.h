#pragma once
// Small value types of the editor toolkit.

#include <algorithm>

// A rectangle in editor pixels: left and top inside, right and bottom outside.
struct IRECT
{
  int L = 0, T = 0, R = 0, B = 0;

  IRECT() = default;
  IRECT(int l, int t, int r, int b) : L(l), T(t), R(r), B(b) {}

  int W() const { return R - L; }
  int H() const { return B - T; }
  bool Empty() const { return L >= R || T >= B; }
  bool Contains(int x, int y) const { return x >= L && x < R && y >= T && y < B; }
  bool Contains(const IRECT& r) const { return r.Empty() || (r.L >= L && r.T >= T && r.R <= R && r.B <= B); }
  bool Intersects(const IRECT& r) const { return !Intersect(r).Empty(); }
  IRECT Intersect(const IRECT& r) const
  {
    IRECT i(std::max(L, r.L), std::max(T, r.T), std::min(R, r.R), std::min(B, r.B));
    return i.Empty() ? IRECT() : i;
  }
  IRECT Union(const IRECT& r) const
  {
    if (Empty()) return r;
    if (r.Empty()) return *this;
    return IRECT(std::min(L, r.L), std::min(T, r.T), std::max(R, r.R), std::max(B, r.B));
  }
  bool operator==(const IRECT&) const = default;
};

// Mouse buttons and modifier keys held during a mouse event.
struct IMouseMod
{
  bool L = false; // left button
  bool R = false; // right button
  bool S = false; // Shift
  bool C = false; // Ctrl (Command on macOS)
  bool A = false; // Alt
};
