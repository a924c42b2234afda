/*
 * Gives the plug-in module's editor its images from the module's embedded "PNG" resources and
 * connects it to a HostWindow. OpenWindow stores the editor and its size in the window and fills
 * its callbacks, which cast their first argument back to the editor; CloseWindow resets the
 * struct, keeping only its magic value.
 */
#include "IGraphicsWin.h"

#include <string>

PngResult IGraphicsWin::LoadImage(int ID, const char* /*name*/)
{
  if (!mHInstance)
  {
    PngResult r;
    r.error = "no module handle";
    return r;
  }
  // Looked up by id alone; the name plays no part.
  const ResourceData res = FindModuleResource(mHInstance, "PNG", ID);
  if (!res)
  {
    PngResult r;
    r.error = "the module has no PNG resource " + std::to_string(ID);
    return r;
  }
  return LoadPngMemory(res.data, res.size);
}

namespace {

IMouseMod ModsOf(uint32_t mods)
{
  IMouseMod m;
  m.L = (mods & kHostMouseLeft) != 0;
  m.R = (mods & kHostMouseRight) != 0;
  m.S = (mods & kHostMouseShift) != 0;
  m.C = (mods & kHostMouseCtrl) != 0;
  return m;
}

IGraphics* EditorOf(void* editor) { return static_cast<IGraphics*>(editor); }

} // namespace

IGraphicsWin::~IGraphicsWin() { CloseWindow(); }

void* IGraphicsWin::OpenWindow(void* pParent)
{
  auto* window = static_cast<HostWindow*>(pParent);
  // Only the first four bytes are read before the kind is known.
  if (!window || window->mMagic != kHostWindowMagic) return nullptr;
  CloseWindow();
  window->mEditor = static_cast<IGraphics*>(this);
  window->mWidth = Width();
  window->mHeight = Height();
  window->mMouseDown = [](void* e, int32_t x, int32_t y, uint32_t mods) {
    EditorOf(e)->OnMouseDown(x, y, ModsOf(mods));
  };
  window->mMouseDrag = [](void* e, int32_t x, int32_t y, uint32_t mods) {
    EditorOf(e)->OnMouseDrag(x, y, ModsOf(mods));
  };
  // Each callback forwards a pointer event in editor pixels, with the host's bits mapped to
  // button, Shift and Ctrl flags.
  window->mMouseUp = [](void* e, int32_t x, int32_t y, uint32_t mods) { EditorOf(e)->OnMouseUp(x, y, ModsOf(mods)); };
  window->mMouseWheel = [](void* e, int32_t x, int32_t y, uint32_t mods, double steps) {
    EditorOf(e)->OnMouseWheel(x, y, ModsOf(mods), steps);
  };
  // Tells the host 1 when something was recomposited, 0 when nothing was dirty.
  window->mRedraw = [](void* e) -> int32_t { return EditorOf(e)->DrawDirty().Empty() ? 0 : 1; };
  mWindow = window;
  // Drawn whole right away so the host has a complete frame from the start.
  Draw(IRECT(0, 0, Width(), Height())); // a window that opens shows the whole editor
  return window;
}

void IGraphicsWin::CloseWindow()
{
  if (!mWindow) return;
  *mWindow = HostWindow{kHostWindowMagic, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  mWindow = nullptr;
}
