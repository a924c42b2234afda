#include "AppGlobals.h"

IPlugBase* gPluginInstance = nullptr;
