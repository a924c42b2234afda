#pragma once
// Editor controls. All of them live on the user-interface thread; the plug-in
// may set their values from the host's threads through
// IGraphics::SetParameterFromPlug, which only stores a value and marks it dirty.

#include "IBitmap.h"
#include "IGraphicsStructs.h"

#include <atomic>

class IGraphics;
class IPlugBase;

class IControl
{
public:
  IControl(IPlugBase* pPlug, IRECT rect, int paramIdx = -1) : mPlug(pPlug), mRECT(rect), mParamIdx(paramIdx) {}
  virtual ~IControl() = default;
  IControl(const IControl&) = delete;
  IControl& operator=(const IControl&) = delete;

  // Mouse events, from IGraphics on the user-interface thread. The defaults do nothing.
  virtual void OnMouseDown(int /*x*/, int /*y*/, const IMouseMod& /*mod*/) {}
  virtual void OnMouseUp(int /*x*/, int /*y*/, const IMouseMod& /*mod*/) {}
  virtual void OnMouseDrag(int /*x*/, int /*y*/, int /*dX*/, int /*dY*/, const IMouseMod& /*mod*/) {}
  virtual void OnMouseDblClick(int /*x*/, int /*y*/, const IMouseMod& /*mod*/) {}
  virtual void OnMouseWheel(int /*x*/, int /*y*/, const IMouseMod& /*mod*/, int /*steps*/) {}

  // IGraphics, while it composites a region that meets this control.
  virtual void Draw(IGraphics* pGraphics) = 0;

  // IGraphics, when the plug-in's parameter changed: normalised value.
  virtual void SetValueFromPlug(double value);

  virtual bool IsHit(int x, int y) const { return mRECT.Contains(x, y); }

  // Marks the control for redrawing; with pushParamToPlug the plug-in
  // receives the value as a change from the editor.
  void SetDirty(bool pushParamToPlug = true);
  bool IsDirty() const { return mDirty.load(std::memory_order_relaxed); }
  // IGraphics, before it draws the control: clears the flag. Taken before the
  // value is read, so a value set while the control draws leaves it dirty for
  // the next pass, and a value that set the flag is seen once it is taken.
  void SetClean() { mDirty.exchange(false, std::memory_order_acquire); }

  const IRECT& GetRECT() const { return mRECT; }
  int ParamIdx() const { return mParamIdx; }
  double GetValue() const { return mValue.load(std::memory_order_relaxed); }

protected:
  IPlugBase* mPlug;
  IRECT mRECT;
  int mParamIdx;
  // Written by the host's threads through SetValueFromPlug while the
  // user-interface thread draws and drags: single atomic values.
  std::atomic<double> mValue{0.0};
  std::atomic<bool> mDirty{true};
};

// Shows one frame of a bitmap, picked by its value; the background uses it
// bound to no parameter.
class IBitmapControl : public IControl
{
public:
  IBitmapControl(IPlugBase* pPlug, int x, int y, int paramIdx, const IBitmap* pBitmap);
  void Draw(IGraphics* pGraphics) override;

protected:
  IBitmap mBitmap; // its own copy
};

enum EDirection
{
  kVertical = 0,
  kHorizontal = 1
};

// A knob drawn from a strip of frames: vertical (or horizontal) dragging and
// the wheel change its normalised value; Shift or Ctrl make both ten times finer.
class IKnobMultiControl : public IBitmapControl
{
public:
  IKnobMultiControl(IPlugBase* pPlug, int x, int y, int paramIdx, const IBitmap* pBitmap,
                    EDirection direction = kVertical, double gearing = 4.0);

  void OnMouseDrag(int x, int y, int dX, int dY, const IMouseMod& mod) override;
  void OnMouseWheel(int x, int y, const IMouseMod& mod, int steps) override;

  double Gearing() const { return mGearing; }
  EDirection Direction() const { return mDirection; }

private:
  // Limits the value to [0, 1], redraws and hands the value to the plug-in,
  // whether or not it moved.
  void Commit(double value);

  EDirection mDirection;
  double mGearing;
};

// The frame a value in [0, 1] shows: round(v * (n - 1)), halves up; values
// outside the range (and NaN) show the nearest end.
int FrameForValue(double value, int nFrames);
