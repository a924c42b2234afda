#pragma once
// Base of the RTAS plug-in build.

#include "IPlugBase.h"

class IPlugRTAS : public IPlugBase
{
public:
  using IPlugBase::IPlugBase;
  EAPI GetAPI() const override { return kAPIRTAS; }
};
