#pragma once
// The GTK 3 view of the window model (library swell_gtk). Windows become
// GtkWindows with their menu bar, controls and view; user actions come back
// through the model's SWELL_User* calls. User-interface thread only.

#include "swell_app.h"
#include "swell_internal.h"

typedef struct _GtkWidget GtkWidget;

// Opens the display (gtk_init_check) and makes the view; null when there is
// no display. The caller owns it: hand it to SWELL_RunApplicationWith, or to
// swell::SetBackend in tests, and delete it after use.
swell::Backend* SWELL_CreateGtkBackend(int* argc, char*** argv);

// Tests and screenshots: the GtkWindow of a window, or the widget of a
// control; null when the view has none.
GtkWidget* SWELL_GtkGetWidget(HWND hwnd);
