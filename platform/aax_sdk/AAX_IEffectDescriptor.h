#pragma once
#include "AAX_IComponentDescriptor.h"

// The description of one effect. Every operation runs on the registration
// thread and returns -20004 when the host gave no descriptor.
class AAX_IEffectDescriptor
{
public:
  virtual ~AAX_IEffectDescriptor() = default;
  virtual AAX_Result AddName(const char* name) = 0;
  virtual AAX_Result AddCategory(uint32_t category) = 0;
  // A component owned by this descriptor; never null.
  virtual AAX_IComponentDescriptor* NewComponentDescriptor() = 0;
  virtual AAX_Result AddComponent(AAX_IComponentDescriptor* component) = 0;
  virtual AAX_Result AddProcPtr(void* proc, AAX_EProcPtrID id) = 0;
};
