#pragma once
/* The window a host gives a plug-in module's editor to open in: on this
   platform the stand-in for the native parent window. While an editor is
   open in it, the host's window system reaches the editor through the entries
   the editor fills in: pointer events in editor pixels and redrawing. Plain C
   layout, so a host needs nothing of the toolkit's classes.

   Threads: the host's user-interface thread only. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 'HWND' in the first four bytes; anything else is a window of another kind,
   which the editor leaves alone. */
enum
{
  kHostWindowMagic = 0x48574E44
};

/* Modifier bits of the pointer events. */
enum
{
  kHostMouseLeft = 1,
  kHostMouseRight = 2,
  kHostMouseShift = 4,
  kHostMouseCtrl = 8
};

typedef struct HostWindow
{
  uint32_t mMagic;
  /* Filled in by the editor when it opens, cleared when it closes. */
  void* mEditor;
  int32_t mWidth, mHeight;
  void (*mMouseDown)(void* editor, int32_t x, int32_t y, uint32_t mods);
  void (*mMouseDrag)(void* editor, int32_t x, int32_t y, uint32_t mods);
  void (*mMouseUp)(void* editor, int32_t x, int32_t y, uint32_t mods);
  void (*mMouseWheel)(void* editor, int32_t x, int32_t y, uint32_t mods, double steps);
  /* Composites what is due; 1 when something was drawn. */
  int32_t (*mRedraw)(void* editor);
} HostWindow;

#ifdef __cplusplus
}
#endif
