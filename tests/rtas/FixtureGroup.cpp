// A plug-in for testing the library's module code: its group and types
// misbehave as the environment variable RTAS_FIXTURE says when the module opens.

#include "CDAEError.h"
#include "CEffectGroup.h"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace {

std::string Mode()
{
  const char* m = std::getenv("RTAS_FIXTURE");
  return m ? m : "";
}

CEffectProcess* CreatorNull() { return nullptr; }
CEffectProcess* CreatorBadAlloc() { throw std::bad_alloc(); }
CEffectProcess* CreatorDaeError() { throw CDAEError(-1234); }
CEffectProcess* CreatorOther() { throw std::runtime_error("creator failed"); }

struct FixtureGroup : CEffectGroup
{
  FixtureGroup()
  {
    if (Mode() == "ctor-dae") throw CDAEError(-4321);
    if (Mode() == "ctor-other") throw std::runtime_error("constructor failed");
    SetProductNames("Fixture", 1);
  }
  void AddEffectTypes() override
  {
    for (ProcessCreator creator : {CreatorNull, CreatorBadAlloc, CreatorDaeError, CreatorOther})
    {
      auto* type = new CEffectTypeRTAS(0x46495854, 0x46495854, kPICategory_Effect);
      type->SetProcessCreator(creator, 0);
      AddEffectType(type);
      if (Mode() == "types-throw") throw CDAEError(-555);
    }
  }
};

} // namespace

CEffectGroup* CreateProcessGroup()
{
  if (Mode() == "no-group") return nullptr;
  return new FixtureGroup;
}
