#pragma once
// Base of the AAX plug-in build.

#include "IPlugBase.h"

class IPlugAAX : public IPlugBase
{
public:
  using IPlugBase::IPlugBase;
  EAPI GetAPI() const override { return kAPIAAX; }
};
