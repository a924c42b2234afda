/*
 * Builds and owns the editor's control list, caches decoded images per resource id, routes pointer
 * events to the control under the pointer (or to the one holding a drag), and composites dirty
 * regions into one RGBA frame. PrepDraw must run first: until it makes the frame, IsDirty reports
 * nothing and Draw and DrawBitmap return at once. Controls draw by calling DrawBitmap back while
 * Draw has set mDrawRect, which clips every pixel to the region being drawn. AttachBackground
 * inserts at the front, so it shifts every control index returned earlier by one.
 */
#include "IGraphics.h"

#include "IPlugBase.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

// Negative sizes become 0, which leaves an empty frame that never draws.
IGraphics::IGraphics(IPlugBase* pPlug, int w, int h, int fps)
  : mPlug(pPlug), mWidth(std::max(w, 0)), mHeight(std::max(h, 0)), mFPS(fps > 0 ? fps : kDefaultFPS)
{}

IGraphics::~IGraphics()
{
  // The controls are owned here; image pixels are shared with the cache and the bitmap copies.
  for (IControl* c : mControls) delete c;
}

// With no image source every load fails with this message, so every bitmap is empty and draws
// nothing.
PngResult IGraphics::LoadImage(int /*ID*/, const char* /*name*/)
{
  PngResult r;
  r.error = "this editor has no image source";
  return r;
}

IBitmap IGraphics::LoadIBitmap(int ID, const char* name, int nStates, bool framesAreHoriz)
{
  // Failures are cached too, so an id is tried and reported once; a later call with the same id
  // ignores its name.
  auto it = mImageCache.find(ID);
  if (it == mImageCache.end())
  {
    PngResult loaded;
    const size_t len = name ? std::strlen(name) : 0;
    // Only names ending in ".png" in any letter case reach LoadImage, so overrides may rely on at
    // least four characters and a non-null name; "knob.PNG" passes, "knob.pn" and null fail.
    if (len < 4 || strcasecmp(name + len - 4, ".png") != 0)
      loaded.error = "not a .png name";
    else
      loaded = LoadImage(ID, name);
    if (!loaded)
      std::fprintf(stderr, "IGraphics: cannot load image %d \"%s\": %s\n", ID, name ? name : "", loaded.error.c_str());
    it = mImageCache.emplace(ID, std::move(loaded)).first;
  }

  IBitmap bitmap;
  bitmap.mResourceID = ID;
  // A count of 0 or less means one frame; a 128x4096 image with 64 stacked states gives 128x64
  // frames.
  bitmap.N = std::max(nStates, 1);
  bitmap.mFramesAreHorizontal = framesAreHoriz;
  // A failed image leaves W and H at 0, so a control built from it gets an empty rectangle, is
  // never hit and draws nothing.
  if (it->second.image)
  {
    bitmap.mData = it->second.image;
    bitmap.W = bitmap.mData->w;
    bitmap.H = bitmap.mData->h;
  }
  return bitmap;
}

void IGraphics::AttachBackground(int ID, const char* name)
{
  const IBitmap bg = LoadIBitmap(ID, name, 1);
  // The control copies the bitmap, so the local only needs to outlive the constructor.
  auto control = std::make_unique<IBitmapControl>(mPlug, 0, 0, -1, &bg);
  // At the front it is composited first, under everything, and is the last candidate in the hit
  // search.
  mControls.insert(mControls.begin(), control.get());
  control.release();
  mDirtyAll = true;
}

int IGraphics::AttachControl(IControl* pControl)
{
  std::unique_ptr<IControl> owned(pControl); // ours even when the list cannot grow
  mControls.push_back(pControl);
  owned.release();
  // The new control is the last one, so its index is the size less one.
  return NControls() - 1;
}

void IGraphics::SetParameterFromPlug(int paramIdx, double value, bool normalized)
{
  if (!normalized)
  {
    const IParam* param = mPlug ? mPlug->GetParam(paramIdx) : nullptr;
    if (!param) return;
    // An unknown index, or no plug-in, drops the change before any control is touched.
    value = param->GetNormalized(value);
  }
  // Every control bound to the index gets the value; this may run on a host thread, so it only
  // stores and marks dirty.
  for (IControl* c : mControls)
    if (c->ParamIdx() == paramIdx) c->SetValueFromPlug(value);
}

void IGraphics::PrepDraw()
{
  // The size is computed in size_t before multiplying, and mDirtyAll makes the first pass draw
  // everything.
  mFrame.assign(static_cast<size_t>(mWidth) * mHeight * 4, 0);
  for (size_t i = 3; i < mFrame.size(); i += 4) mFrame[i] = 255; // opaque black under everything
  mDirtyAll = true;
}

void* IGraphics::OpenWindow(void* /*pParent*/) { return nullptr; }

int IGraphics::GetMouseControlIdx(int x, int y) const
{
  // Later controls lie on top, so the search runs from the end.
  for (int i = NControls() - 1; i >= 0; --i)
    if (mControls[i]->IsHit(x, y)) return i;
  return -1;
}

void IGraphics::OnMouseDown(int x, int y, const IMouseMod& mod)
{
  if (mMouseCapture >= 0) return; // a second button during a drag
  const int idx = GetMouseControlIdx(x, y);
  if (idx < 0) return;
  IControl* c = mControls[idx];
  // Without the left button there is no capture and no begin/end of a parameter change with the
  // host.
  if (!mod.L)
  {
    // Right click: the control may offer something of its own; no drag follows.
    c->OnMouseDown(x, y, mod);
    return;
  }
  mMouseCapture = idx;
  mMouseX = x;
  mMouseY = y;
  // Paired with EndInformHostOfParamChange in OnMouseUp for the same captured control.
  if (c->ParamIdx() >= 0 && mPlug) mPlug->BeginInformHostOfParamChange(c->ParamIdx());
  c->OnMouseDown(x, y, mod);
}

void IGraphics::OnMouseDrag(int x, int y, const IMouseMod& mod)
{
  if (mMouseCapture < 0) return;
  // Deltas run from the last reported position, not from the press point.
  const int dX = x - mMouseX, dY = y - mMouseY;
  mMouseX = x;
  mMouseY = y;
  mControls[mMouseCapture]->OnMouseDrag(x, y, dX, dY, mod);
}

void IGraphics::OnMouseUp(int x, int y, const IMouseMod& mod)
{
  if (mMouseCapture < 0) return;
  IControl* c = mControls[mMouseCapture];
  // Cleared before the control is called, so the capture is released whatever the control does.
  mMouseCapture = -1;
  c->OnMouseUp(x, y, mod);
  if (c->ParamIdx() >= 0 && mPlug) mPlug->EndInformHostOfParamChange(c->ParamIdx());
}

void IGraphics::OnMouseDblClick(int x, int y, const IMouseMod& mod)
{
  const int idx = GetMouseControlIdx(x, y);
  if (idx >= 0) mControls[idx]->OnMouseDblClick(x, y, mod);
}

void IGraphics::OnMouseWheel(int x, int y, const IMouseMod& mod, double d)
{
  const int idx = GetMouseControlIdx(x, y);
  if (idx < 0 || std::isnan(d)) return;
  d = std::clamp(d, -1e6, 1e6);
  // Example: deltas 0.4, 0.4, 0.4 leave rests 0.4, 0.8, then 1.2 turns one step and keeps 0.2; a
  // following -0.5 resets the rest and turns no step. The clamp keeps the int conversion in range.
  if (idx != mWheelControl || (d > 0.0 && mWheelRest < 0.0) || (d < 0.0 && mWheelRest > 0.0)) mWheelRest = 0.0;
  mWheelControl = idx;
  mWheelRest += d;
  // The control is called even when steps is 0.
  const int steps = static_cast<int>(mWheelRest); // truncates toward zero
  mWheelRest -= steps;
  mControls[idx]->OnMouseWheel(x, y, mod, steps);
}

bool IGraphics::IsDirty(IRECT* pR) const
{
  const IRECT all(0, 0, mWidth, mHeight);
  IRECT r;
  if (mDirtyAll)
    r = all;
  else
    for (const IControl* c : mControls)
      if (c->IsDirty()) r = r.Union(c->GetRECT().Intersect(all));
  // Without a frame nothing can be drawn, so nothing is reported dirty.
  if (mFrame.empty()) r = IRECT();
  if (pR) *pR = r;
  return !r.Empty();
}

void IGraphics::Draw(const IRECT& r)
{
  if (mFrame.empty()) return;
  mDrawRect = r.Intersect(IRECT(0, 0, mWidth, mHeight));
  if (mDrawRect.Empty()) return;
  // A control is marked clean before it reads its value to draw: a change
  // from another thread that lands while it draws stays dirty.
  const bool whole = mDrawRect == IRECT(0, 0, mWidth, mHeight);
  // Only a full-panel pass clears the panel-wide flag.
  if (whole) mDirtyAll = false;
  for (IControl* c : mControls)
  {
    const bool meets = c->GetRECT().Intersects(mDrawRect);
    // A control only partly inside the region stays dirty so the rest of it is drawn on a later
    // pass; it is marked clean before Draw reads its value.
    if (whole || (meets && mDrawRect.Contains(c->GetRECT()))) c->SetClean();
    if (meets) c->Draw(this);
  }
  // Emptied so a DrawBitmap call outside Draw clips to nothing.
  mDrawRect = IRECT();
}

IRECT IGraphics::DrawDirty()
{
  IRECT r;
  if (!IsDirty(&r)) return IRECT();
  Draw(r);
  return r;
}

void IGraphics::DrawBitmap(const IBitmap& bitmap, const IRECT& dest, int frame)
{
  if (!bitmap.mData || mFrame.empty()) return;
  const RGBAImage& img = *bitmap.mData;
  const int fw = bitmap.FrameWidth(), fh = bitmap.FrameHeight();
  frame = std::clamp(frame, 0, std::max(bitmap.N, 1) - 1);
  // Example: a horizontal strip with 48-pixel frames shows frame 3 from x = 144.
  const int srcX0 = bitmap.mFramesAreHorizontal ? frame * fw : 0;
  const int srcY0 = bitmap.mFramesAreHorizontal ? 0 : frame * fh;
  // Only what lies in the frame, the source frame, the destination and the region drawn.
  const IRECT area = dest.Intersect(IRECT(dest.L, dest.T, dest.L + fw, dest.T + fh)).Intersect(mDrawRect);
  for (int y = area.T; y < area.B; ++y)
  {
    const int sy = srcY0 + (y - dest.T);
    if (sy < 0 || sy >= img.h) continue;
    unsigned char* d = &mFrame[(static_cast<size_t>(y) * mWidth + area.L) * 4];
    for (int x = area.L; x < area.R; ++x, d += 4)
    {
      const int sx = srcX0 + (x - dest.L);
      if (sx < 0 || sx >= img.w) continue;
      const unsigned char* s = img.Pixel(sx, sy);
      const unsigned a = s[3];
      if (a == 255)
      {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
      else if (a)
      {
        // Rounded blend: source 255 at alpha 128 over black gives (32640 + 127) / 255 = 128; alpha
        // 0 keeps the destination colour.
        for (int ch = 0; ch < 3; ++ch) d[ch] = static_cast<unsigned char>((s[ch] * a + d[ch] * (255 - a) + 127) / 255);
      }
      // The destination alpha stays 255, so the frame remains opaque.
      d[3] = 255;
    }
  }
}
