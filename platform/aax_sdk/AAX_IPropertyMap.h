#pragma once
#include "AAX.h"

// A component's properties, as the plug-in describes them.
class AAX_IPropertyMap
{
public:
  virtual ~AAX_IPropertyMap() = default;
  // Registration thread; -20004 when the host gave no map.
  virtual AAX_Result AddProperty(AAX_EProperty property, AAX_CPropertyValue value) = 0;
};
