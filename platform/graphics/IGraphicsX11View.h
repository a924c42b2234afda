#pragma once
// A view of an editor in a child of an X11 window that a host gives: the
// composited frame is put on screen as it changes, and pointer events go to
// the editor in editor pixels. The view has its own display connection, so
// it never touches the host's.
//
// Threads: the host's user-interface thread only.

#include <cstdint>
#include <vector>

class IGraphics;
struct _XDisplay;

class IGraphicsX11View
{
public:
  IGraphicsX11View() = default;
  ~IGraphicsX11View() { Close(); }
  IGraphicsX11View(const IGraphicsX11View&) = delete;
  IGraphicsX11View& operator=(const IGraphicsX11View&) = delete;

  // Opens the view as a child of parent, sized as the editor; false when
  // there is no display or the editor has no frame. The editor outlives the view.
  bool Open(IGraphics* pGraphics, unsigned long parent);
  void Close();
  unsigned long Window() const { return mWindow; }

  // At the host's idle calls: handles the events waiting, then puts what the
  // editor redrew on screen. False once the window is gone.
  bool Idle();

private:
  void HandleEvent(const union _XEvent& e);
  void Put(int x, int y, int w, int h);

  IGraphics* mGraphics = nullptr;
  _XDisplay* mDisplay = nullptr;
  unsigned long mWindow = 0;
  unsigned long mParent = 0;
  unsigned long mColormap = 0;
  bool mAdopted = false; // a child of mParent yet
  void* mGC = nullptr;
  struct _XImage* mImage = nullptr;
  uint32_t mShift[3] = {}; // red, green, blue bit positions of the visual
  bool mDragging = false;
  bool mGone = false;
};
