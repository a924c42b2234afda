#pragma once
#include "AAX_IEffectDescriptor.h"

// What a plug-in describes at registration: its effects and its package.
// Registration thread; results are -20004 when the host's collection is missing.
class AAX_ICollection
{
public:
  virtual ~AAX_ICollection() = default;
  // A descriptor owned by the collection, or null when the host gives none.
  virtual AAX_IEffectDescriptor* NewDescriptor() = 0;
  virtual AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) = 0;
  virtual AAX_Result SetManufacturerName(const char* name) = 0;
  virtual AAX_Result AddPackageName(const char* name) = 0;
  virtual AAX_Result SetPackageVersion(uint32_t version) = 0;
};

// The effect description every plug-in module provides; ACFRegisterPlugin
// calls it once per registration.
AAX_Result DescribeAaxEffect(AAX_ICollection* collection);
