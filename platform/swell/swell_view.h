#pragma once
// The view slot of a window: the editor puts its drawing surface into a
// window through a provider that hands out RGBA frames and takes mouse input.
// User-interface thread only.

#include "swell_types.h"

// Modifier and button bits of a mouse event.
constexpr int SWELL_MOUSE_LBUTTON = 0x01;
constexpr int SWELL_MOUSE_RBUTTON = 0x02;
constexpr int SWELL_MOUSE_SHIFT = 0x04;
constexpr int SWELL_MOUSE_CTRL = 0x08;
constexpr int SWELL_MOUSE_ALT = 0x10;

// One frame: 8-bit R, G, B, A per pixel, rows top to bottom, `stride` bytes
// apart. The pixels stay valid until the provider's next call.
struct SWELL_ViewFrame
{
  const unsigned char* pixels;
  int width, height, stride;
};

class SWELL_ViewProvider
{
public:
  virtual ~SWELL_ViewProvider() = default;
  // View timer, at the slot's rate: true when the frame should be shown again.
  virtual bool IsDirty() = 0;
  // View drawing: the current frame; false when there is nothing to show.
  virtual bool GetFrame(SWELL_ViewFrame* frame) = 0;
  // View input, in view pixels from the top-left corner; `mods` SWELL_MOUSE_*.
  virtual void OnMouseDown(int x, int y, int mods) = 0;
  virtual void OnMouseDrag(int x, int y, int dx, int dy, int mods) = 0;
  virtual void OnMouseUp(int x, int y, int mods) = 0;
  virtual void OnMouseWheel(int x, int y, int mods, float delta) = 0; // delta > 0: away from the user
  // The window let go of the provider (replaced, or window destroyed).
  virtual void OnViewDetached() {}
};

// Puts `provider` (not owned; null empties the slot) into the window's client
// area at the top-left corner; the view polls IsDirty `fps` times a second.
// The provider that was there before gets OnViewDetached. False for a handle
// that is not a live window.
bool SWELL_SetWindowView(HWND hwnd, SWELL_ViewProvider* provider, int fps);
SWELL_ViewProvider* SWELL_GetWindowView(HWND hwnd);

// Mouse input to a window's view, as the GTK view delivers it; tests act as
// the user through it.
enum class SWELL_MouseEventKind
{
  Down,
  Drag,
  Up,
  Wheel
};
void SWELL_UserMouse(HWND hwnd, SWELL_MouseEventKind kind, int x, int y, int mods, float delta = 0.f);
