/*
 * Editor base: each object counts toward the module's live-object total, and changes of the host's
 * view drive the derived class's create and delete hooks.
 */
#include "AAX_CEffectGUI.h"

#include "AAX_CEffectParameters.h"

AAX_CEffectGUI::AAX_CEffectGUI() { AAX_CEffectParameters::AdjustLiveObjects(1); }

AAX_CEffectGUI::~AAX_CEffectGUI() { AAX_CEffectParameters::AdjustLiveObjects(-1); }

AAX_Result AAX_CEffectGUI::Initialize(AAX_IEffectParameters* parameters)
{
  if (!parameters) return AAX_ERROR_NULL_OBJECT;
  mParameters = parameters;
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::SetViewContainer(void* nativeView)
{
  // The old view is always closed first, so passing the same view again closes and reopens the
  // editor.
  if (mView) DeleteViewContainer();
  mView = nativeView;
  if (mView) CreateViewContainer();
  return AAX_SUCCESS;
}
