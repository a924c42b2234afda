#include "IGraphicsX11View.h"

#include "IGraphics.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Whether the window is known to the server yet; an error here is an answer,
// not a failure of the host.
bool WindowExists(Display* d, Window w)
{
  int (*old)(Display*, XErrorEvent*) = XSetErrorHandler(IgnoreXError);
  XWindowAttributes attrs;
  const Status found = XGetWindowAttributes(d, w, &attrs);
  XSetErrorHandler(old);
  return found != 0;
}

uint32_t LowestBit(unsigned long mask)
{
  uint32_t s = 0;
  while (mask && !(mask & 1ul))
  {
    mask >>= 1;
    ++s;
  }
  return s;
}

IMouseMod ModsOf(unsigned int state, unsigned int button)
{
  IMouseMod m;
  m.L = button == Button1 || (state & Button1Mask);
  m.R = button == Button3 || (state & Button3Mask);
  m.S = (state & ShiftMask) != 0;
  m.C = (state & ControlMask) != 0;
  m.A = (state & Mod1Mask) != 0;
  return m;
}

} // namespace

bool IGraphicsX11View::Open(IGraphics* pGraphics, unsigned long parent)
{
  Close();
  if (!pGraphics || !pGraphics->FrameData() || !parent) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  // The frame is put as 32-bit pixels: a true-colour visual of 24 bits or more.
  if (visual->c_class != TrueColor || depth < 24)
  {
    XCloseDisplay(d);
    return false;
  }
  const int w = pGraphics->Width(), h = pGraphics->Height();
  char* pixels = static_cast<char*>(std::calloc(static_cast<size_t>(w) * h, 4));
  XImage* image = pixels ? XCreateImage(d, visual, depth, ZPixmap, 0, pixels, w, h, 32, 0) : nullptr;
  if (!image)
  {
    std::free(pixels);
    XCloseDisplay(d);
    return false;
  }
  // The pixels are written as this machine's 32-bit words.
  image->byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;

  XSetWindowAttributes attrs{};
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  attrs.background_pixel = BlackPixel(d, screen);
  // The parent may use another visual (GTK's may have alpha): a colormap
  // and border of our own keep the server from refusing the window.
  mColormap = XCreateColormap(d, RootWindow(d, screen), visual, AllocNone);
  attrs.colormap = mColormap;
  attrs.border_pixel = 0;
  // A host may hand a window its own connection has not sent yet (suil's
  // GTK wrapper does): ours waits under the root until the parent is there.
  mParent = parent;
  mAdopted = WindowExists(d, parent);
  mWindow = XCreateWindow(d, mAdopted ? parent : RootWindow(d, screen), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, depth,
                          InputOutput, visual, CWEventMask | CWBackPixel | CWColormap | CWBorderPixel, &attrs);
  mDisplay = d;
  mImage = image;
  mGraphics = pGraphics;
  mGC = XCreateGC(d, mWindow, 0, nullptr);
  mShift[0] = LowestBit(visual->red_mask);
  mShift[1] = LowestBit(visual->green_mask);
  mShift[2] = LowestBit(visual->blue_mask);
  mGone = false;
  mDragging = false;

  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = w;
  hints.min_height = hints.max_height = h;
  XSetWMNormalHints(d, mWindow, &hints);
  if (mAdopted) XMapRaised(d, mWindow);
  mGraphics->Draw(IRECT(0, 0, w, h)); // a view that opens shows the whole editor
  Put(0, 0, w, h);
  // The host looks at the window on its own connection next: ours must be
  // there by then.
  XSync(d, False);
  return true;
}

void IGraphicsX11View::Close()
{
  if (!mDisplay) return;
  // The host may have destroyed its window, and ours with it, already: an
  // error here must not end the host, so it is waited for and dropped.
  XSync(mDisplay, False);
  int (*old)(Display*, XErrorEvent*) = XSetErrorHandler(IgnoreXError);
  if (mGC) XFreeGC(mDisplay, static_cast<GC>(mGC));
  if (!mGone) XDestroyWindow(mDisplay, mWindow);
  XFreeColormap(mDisplay, mColormap);
  XSync(mDisplay, False);
  XSetErrorHandler(old);
  XDestroyImage(mImage); // frees the pixels too
  XCloseDisplay(mDisplay);
  mDisplay = nullptr;
  mImage = nullptr;
  mGC = nullptr;
  mWindow = 0;
  mColormap = 0;
  mGraphics = nullptr;
}

bool IGraphicsX11View::Idle()
{
  if (!mDisplay || mGone) return false;
  if (!mAdopted && WindowExists(mDisplay, mParent))
  {
    XReparentWindow(mDisplay, mWindow, mParent, 0, 0);
    XMapRaised(mDisplay, mWindow);
    mAdopted = true;
  }
  while (XPending(mDisplay) > 0)
  {
    XEvent e;
    XNextEvent(mDisplay, &e);
    HandleEvent(e);
    if (mGone) return false;
  }
  const IRECT r = mGraphics->DrawDirty();
  if (!r.Empty()) Put(r.L, r.T, r.W(), r.H());
  XFlush(mDisplay);
  return true;
}

void IGraphicsX11View::HandleEvent(const XEvent& e)
{
  switch (e.type)
  {
  case Expose:
    Put(e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height);
    break;
  case ButtonPress:
    if (e.xbutton.button == Button4 || e.xbutton.button == Button5)
      mGraphics->OnMouseWheel(e.xbutton.x, e.xbutton.y, ModsOf(e.xbutton.state, 0),
                              e.xbutton.button == Button4 ? 1.0 : -1.0);
    else if (e.xbutton.button == Button1 || e.xbutton.button == Button3)
    {
      mDragging = e.xbutton.button == Button1;
      mGraphics->OnMouseDown(e.xbutton.x, e.xbutton.y, ModsOf(e.xbutton.state, e.xbutton.button));
    }
    break;
  case MotionNotify:
    if (mDragging) mGraphics->OnMouseDrag(e.xmotion.x, e.xmotion.y, ModsOf(e.xmotion.state, 0));
    break;
  case ButtonRelease:
    if (e.xbutton.button == Button1 && mDragging)
    {
      mDragging = false;
      mGraphics->OnMouseUp(e.xbutton.x, e.xbutton.y, ModsOf(e.xbutton.state, e.xbutton.button));
    }
    break;
  case DestroyNotify:
    if (e.xdestroywindow.window == mWindow) mGone = true;
    break;
  default:
    break;
  }
}

void IGraphicsX11View::Put(int x, int y, int w, int h)
{
  const int fw = mGraphics->Width(), fh = mGraphics->Height();
  const IRECT r = IRECT(x, y, x + w, y + h).Intersect(IRECT(0, 0, fw, fh));
  if (r.Empty()) return;
  const unsigned char* frame = mGraphics->FrameData();
  for (int row = r.T; row < r.B; ++row)
  {
    const unsigned char* s = frame + (static_cast<size_t>(row) * fw + r.L) * 4;
    auto* dest = reinterpret_cast<uint32_t*>(mImage->data + static_cast<size_t>(row) * mImage->bytes_per_line) + r.L;
    for (int col = r.L; col < r.R; ++col, s += 4)
      *dest++ = (uint32_t(s[0]) << mShift[0]) | (uint32_t(s[1]) << mShift[1]) | (uint32_t(s[2]) << mShift[2]);
  }
  XPutImage(mDisplay, mWindow, static_cast<GC>(mGC), mImage, r.L, r.T, r.L, r.T, static_cast<unsigned>(r.W()),
            static_cast<unsigned>(r.H()));
}
