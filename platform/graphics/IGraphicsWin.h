#pragma once
// The plug-in modules' editor: images are the "PNG" resources embedded in
// the module named by its module handle (see ModuleResources.h).

#include "IGraphics.h"
#include "ModuleResources.h"

class IGraphicsWin : public IGraphics
{
public:
  using IGraphics::IGraphics;

  // The plug-in's editor factory, right after construction.
  void SetHInstance(HINSTANCE hInstance) { mHInstance = hInstance; }
  HINSTANCE GetHInstance() const { return mHInstance; }

protected:
  // The module's "PNG" resource with the id; the name decides nothing.
  PngResult LoadImage(int ID, const char* name) override;

private:
  HINSTANCE mHInstance = nullptr;
};
