// The application editor's view in a window of the window layer: hands the
// composited frame to the window and the window's mouse input to the editor.

#include "IGraphicsMac.h"

#include "swell.h"

class IGraphicsMac::View : public SWELL_ViewProvider
{
public:
  View(IGraphics* graphics, HWND window) : mGraphics(graphics), mWindow(window) {}

  // Only whether anything needs drawing matters here, so the region is dropped.
  bool IsDirty() override
  {
    IRECT r;
    return mGraphics->IsDirty(&r);
  }

  bool GetFrame(SWELL_ViewFrame* frame) override
  {
    // Draws the dirty region first so the frame handed out is current; before PrepDraw there is no
    // frame and the call fails.
    mGraphics->DrawDirty();
    if (!mGraphics->FrameData()) return false;
    *frame = {mGraphics->FrameData(), mGraphics->Width(), mGraphics->Height(), mGraphics->FrameStride()};
    return true;
  }

  void OnMouseDown(int x, int y, int mods) override { mGraphics->OnMouseDown(x, y, Mod(mods)); }
  // The window's deltas are ignored: IGraphics computes its own from the last position.
  void OnMouseDrag(int x, int y, int, int, int mods) override { mGraphics->OnMouseDrag(x, y, Mod(mods)); }
  void OnMouseUp(int x, int y, int mods) override { mGraphics->OnMouseUp(x, y, Mod(mods)); }
  void OnMouseWheel(int x, int y, int mods, float delta) override
  {
    mGraphics->OnMouseWheel(x, y, Mod(mods), static_cast<double>(delta));
  }
  void OnViewDetached() override { mWindow = nullptr; }

  HWND Window() const { return mWindow; }

private:
  // Maps the window layer's button and modifier bits, Alt included, onto the editor's flags.
  static IMouseMod Mod(int mods)
  {
    IMouseMod m;
    m.L = mods & SWELL_MOUSE_LBUTTON;
    m.R = mods & SWELL_MOUSE_RBUTTON;
    m.S = mods & SWELL_MOUSE_SHIFT;
    m.C = mods & SWELL_MOUSE_CTRL;
    m.A = mods & SWELL_MOUSE_ALT;
    return m;
  }

  IGraphics* mGraphics;
  HWND mWindow;
};

IGraphicsMac::~IGraphicsMac() { CloseWindow(); }

void* IGraphicsMac::OpenWindow(void* pParent)
{
  HWND window = static_cast<HWND>(pParent);
  if (!IsWindow(window)) return nullptr;
  // Any earlier view is closed first, so the editor shows in one window at a time.
  CloseWindow();
  mView = new View(this, window);
  // The editor's redraw rate is passed on; if the window refuses the view it is deleted and null
  // returned.
  if (!SWELL_SetWindowView(window, mView, FPS()))
  {
    delete mView;
    mView = nullptr;
  }
  return mView;
}

void IGraphicsMac::CloseWindow()
{
  if (!mView) return;
  HWND window = mView->Window();
  // The window's view is cleared only if it is still this one, leaving a view set since by someone
  // else in place.
  if (IsWindow(window) && SWELL_GetWindowView(window) == mView) SWELL_SetWindowView(window, nullptr, 0);
  delete mView;
  mView = nullptr;
}
