#pragma once
// The plug-in modules' editor: images are the "PNG" resources embedded in
// the module named by its module handle (see ModuleResources.h); it opens in
// the host's window (see HostWindow.h).

#include "HostWindow.h"
#include "IGraphics.h"
#include "ModuleResources.h"

class IGraphicsWin : public IGraphics
{
public:
  using IGraphics::IGraphics;
  ~IGraphicsWin() override;

  // The plug-in's editor factory, right after construction.
  void SetHInstance(HINSTANCE hInstance) { mHInstance = hInstance; }
  HINSTANCE GetHInstance() const { return mHInstance; }

  // Host, user-interface thread: opens the editor in a HostWindow (closing
  // where it was open before) and returns it; anything else is not a window
  // the editor can open in, and gives null.
  void* OpenWindow(void* pParent) override;
  void CloseWindow() override;

protected:
  // The module's "PNG" resource with the id; the name decides nothing.
  PngResult LoadImage(int ID, const char* name) override;

private:
  HINSTANCE mHInstance = nullptr;
  HostWindow* mWindow = nullptr;
};
