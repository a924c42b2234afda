#pragma once
// A loaded image with its frame layout, passed by value: copies share the
// pixels. A bitmap whose image could not be loaded has no data and size 0.

#include "PngImage.h"

#include <memory>

struct IBitmap
{
  std::shared_ptr<const RGBAImage> mData;
  int W = 0, H = 0; // whole image
  int N = 1; // frames
  bool mFramesAreHorizontal = false; // side by side, else stacked top to bottom
  int mResourceID = 0;

  int FrameWidth() const { return mFramesAreHorizontal && N > 0 ? W / N : W; }
  int FrameHeight() const { return !mFramesAreHorizontal && N > 0 ? H / N : H; }
};
