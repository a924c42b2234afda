#pragma once
// The Windows-style window layer: one header for its callers.
#include "swell_app.h"
#include "swell_menu.h"
#include "swell_profile.h"
#include "swell_types.h"
#include "swell_view.h"
#include "swell_windows.h"
