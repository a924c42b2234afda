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
  const ResourceData res = FindModuleResource(mHInstance, "PNG", ID);
  if (!res)
  {
    PngResult r;
    r.error = "the module has no PNG resource " + std::to_string(ID);
    return r;
  }
  return LoadPngMemory(res.data, res.size);
}
