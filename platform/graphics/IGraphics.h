#pragma once
// The editor: a fixed-size panel holding a list of controls, drawn by
// compositing their bitmaps into one RGBA frame that a window view (or a
// test) reads. It owns its controls and caches its images per resource id.
//
// Threads: everything runs on the user-interface thread, except
// SetParameterFromPlug, which the plug-in may call under its mutex from the
// host's threads; it only stores a control value and marks it dirty.

#include "IBitmap.h"
#include "IControl.h"
#include "IGraphicsStructs.h"
#include "PngImage.h"

#include <map>
#include <string>
#include <vector>

class IPlugBase;

class IGraphics
{
public:
  static constexpr int kDefaultFPS = 25;

  // The plug-in's constructor; an fps of 0 (or less) means the default 25.
  IGraphics(IPlugBase* pPlug, int w, int h, int fps = 0);
  virtual ~IGraphics();
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }
  IPlugBase* GetPlug() { return mPlug; }

  // Building, in the plug-in's constructor. Images are loaded once per id; a
  // failure is reported once on standard error and gives an empty bitmap,
  // which draws nothing.
  IBitmap LoadIBitmap(int ID, const char* name, int nStates = 1, bool framesAreHoriz = false);
  // Puts a bitmap control showing the image at (0, 0), bound to no
  // parameter, at the front of the control list.
  void AttachBackground(int ID, const char* name);
  // Appends the control and takes ownership; returns its index.
  int AttachControl(IControl* pControl);
  int NControls() const { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int idx) { return idx >= 0 && idx < NControls() ? mControls[idx] : nullptr; }

  // The plug-in, when a parameter changed (host, state, or attachment).
  void SetParameterFromPlug(int paramIdx, double value, bool normalized);
  // The plug-in, once, when it takes the editor: makes the drawing surface.
  void PrepDraw();

  // Window view: open and close the editor's view in a parent window.
  // Returns the view, or null when the editor has no window of its own.
  virtual void* OpenWindow(void* pParent);
  virtual void CloseWindow() {}

  // Window view, on the user-interface thread: pointer events in editor pixels.
  void OnMouseDown(int x, int y, const IMouseMod& mod);
  void OnMouseUp(int x, int y, const IMouseMod& mod);
  void OnMouseDrag(int x, int y, const IMouseMod& mod);
  void OnMouseDblClick(int x, int y, const IMouseMod& mod);
  // d: the signed number of wheel steps, possibly fractional (touchpads,
  // high-resolution wheels). Fractions add up to whole steps for the control
  // under the pointer; a turn the other way, or another control, starts
  // afresh, so one whole step always turns by exactly one.
  void OnMouseWheel(int x, int y, const IMouseMod& mod, double d);
  // The control under the point, searched from the end of the list; -1 when none.
  int GetMouseControlIdx(int x, int y) const;

  // Window view, at the redraw rate: the region needing recompositing.
  bool IsDirty(IRECT* pR) const;
  // Recomposites the region of the frame and marks what it drew clean.
  void Draw(const IRECT& r);
  // IsDirty and Draw in one; returns the region drawn (empty when none).
  IRECT DrawDirty();

  // The composited frame: Width() x Height() pixels, RGBA, opaque; null
  // before PrepDraw.
  const unsigned char* FrameData() const { return mFrame.empty() ? nullptr : mFrame.data(); }
  int FrameStride() const { return mWidth * 4; }

  // Controls, while Draw runs: straight-alpha compositing of one frame of
  // the bitmap into dest, limited to the region being drawn.
  void DrawBitmap(const IBitmap& bitmap, const IRECT& dest, int frame);

protected:
  // Finds and decodes the image for a resource id and file name; each
  // platform editor looks in its own place.
  virtual PngResult LoadImage(int ID, const char* name);

private:
  IPlugBase* mPlug;
  int mWidth, mHeight, mFPS;
  std::vector<IControl*> mControls;
  std::map<int, PngResult> mImageCache;

  std::vector<unsigned char> mFrame;
  IRECT mDrawRect; // region being drawn
  bool mDirtyAll = true;

  int mMouseCapture = -1;
  int mMouseX = 0, mMouseY = 0;
  int mWheelControl = -1;
  double mWheelRest = 0.0; // the part of a step not yet turned, same sign as the last delta
};
