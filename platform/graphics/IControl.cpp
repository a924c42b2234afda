#include "IControl.h"

#include "IGraphics.h"
#include "IPlugBase.h"

#include <cmath>
#include <optional>

int FrameForValue(double value, int nFrames)
{
  if (nFrames <= 1 || !(value > 0.0)) return 0;
  if (value >= 1.0) return nFrames - 1;
  return std::min(nFrames - 1, static_cast<int>(std::floor(value * (nFrames - 1) + 0.5)));
}

void IControl::SetValueFromPlug(double value)
{
  if (value == GetValue()) return;
  mValue.store(value, std::memory_order_relaxed);
  SetDirty(false);
}

void IControl::SetDirty(bool pushParamToPlug)
{
  mDirty.store(true, std::memory_order_release); // publishes the value stored before it
  if (pushParamToPlug && mParamIdx >= 0 && mPlug) mPlug->SetParameterFromGUI(mParamIdx, GetValue());
}

namespace {
IRECT FrameRect(int x, int y, const IBitmap& b) { return IRECT(x, y, x + b.FrameWidth(), y + b.FrameHeight()); }
} // namespace

IBitmapControl::IBitmapControl(IPlugBase* pPlug, int x, int y, int paramIdx, const IBitmap* pBitmap)
  : IControl(pPlug, FrameRect(x, y, pBitmap ? *pBitmap : IBitmap()), paramIdx), mBitmap(pBitmap ? *pBitmap : IBitmap())
{}

void IBitmapControl::Draw(IGraphics* pGraphics)
{
  pGraphics->DrawBitmap(mBitmap, mRECT, FrameForValue(GetValue(), mBitmap.N));
}

IKnobMultiControl::IKnobMultiControl(IPlugBase* pPlug, int x, int y, int paramIdx, const IBitmap* pBitmap,
                                     EDirection direction, double gearing)
  : IBitmapControl(pPlug, x, y, paramIdx, pBitmap), mDirection(direction), mGearing(gearing)
{}

void IKnobMultiControl::OnMouseDrag(int /*x*/, int /*y*/, int dX, int dY, const IMouseMod& mod)
{
  const double gearing = (mod.S || mod.C) ? mGearing * 10.0 : mGearing;
  // A knob of unknown size (its image failed to load) cannot be hit, but guard anyway.
  if (mDirection == kVertical)
  {
    if (mRECT.H() > 0)
      Commit(GetValue() + -static_cast<double>(dY) / mRECT.H() / gearing);
    else
      Commit(GetValue());
  }
  else
  {
    Commit(mRECT.W() > 0 ? GetValue() + static_cast<double>(dX) / mRECT.W() / gearing : GetValue());
  }
}

void IKnobMultiControl::OnMouseWheel(int /*x*/, int /*y*/, const IMouseMod& mod, int steps)
{
  Commit(GetValue() + ((mod.S || mod.C) ? 0.001 : 0.01) * steps);
}

void IKnobMultiControl::Commit(double value)
{
  if (!(value >= 0.0))
    value = 0.0; // NaN included
  else if (value > 1.0)
    value = 1.0;
  // The knob and its parameter change together: a host redraw under the
  // plug-in mutex cannot land between them and put the knob back.
  std::optional<IPlugBase::IMutexLock> lock;
  if (mPlug && ParamIdx() >= 0) lock.emplace(mPlug);
  mValue.store(value, std::memory_order_relaxed);
  SetDirty(true);
}
