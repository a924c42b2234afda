/*
 * Ties the host's AAX view calls to the plug-in's editor. The plug-in is reached through the
 * effect's parameter object. mOpen pairs each opened window with one close, so DeleteViewContainer
 * acts once even though the destructor calls it as well.
 */
#include "AAX_CEffectGUI_IPLUG.h"

#include "AAX_CIPlugParameters.h"
#include "IPlugBase.h"
#include "../graphics/IGraphics.h"

IPlugBase* AAX_CEffectGUI_IPLUG::GetPlug() const
{
  auto* params = dynamic_cast<AAX_CIPlugParameters*>(GetEffectParameters());
  return params ? params->GetPlug() : nullptr;
}

AAX_Result AAX_CEffectGUI_IPLUG::GetViewSize(AAX_Point* size) const
{
  if (!size) return AAX_ERROR_NULL_OBJECT;
  IPlugBase* plug = GetPlug();
  IGraphics* gui = plug ? plug->GetGUI() : nullptr;
  size->horz = gui ? static_cast<float>(gui->Width()) : 0.0f;
  size->vert = gui ? static_cast<float>(gui->Height()) : 0.0f;
  return AAX_SUCCESS;
}

void AAX_CEffectGUI_IPLUG::CreateViewContainer()
{
  IPlugBase* plug = GetPlug();
  IGraphics* gui = plug ? plug->GetGUI() : nullptr;
  if (!gui) return;
  gui->OpenWindow(GetViewContainerPtr()); // null when the editor has no window of its own
  // Set only when an editor exists, so a view created without one is never closed or reported as
  // closed later.
  mOpen = true;
  plug->OnGUIOpen();
}

void AAX_CEffectGUI_IPLUG::DeleteViewContainer()
{
  if (!mOpen) return;
  mOpen = false;
  IPlugBase* plug = GetPlug();
  if (IGraphics* gui = plug ? plug->GetGUI() : nullptr) gui->CloseWindow();
  if (plug) plug->OnGUIClose();
}
