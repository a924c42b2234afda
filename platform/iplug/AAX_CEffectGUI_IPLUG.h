#pragma once
// The framework's AAX editor object: shows the plug-in's own editor in the
// view the host gives it.

#include "../aax_sdk/AAX_CEffectGUI.h"

class IPlugBase;

class AAX_CEffectGUI_IPLUG : public AAX_CEffectGUI
{
public:
  // Host, UI thread; the host deletes the editor object before the
  // parameter object it was initialised with.
  ~AAX_CEffectGUI_IPLUG() override { DeleteViewContainer(); }
  // Host, UI thread: the editor's size, 0 × 0 while there is none.
  AAX_Result GetViewSize(AAX_Point* size) const override;

protected:
  void CreateViewContainer() override;
  void DeleteViewContainer() override;

private:
  IPlugBase* GetPlug() const;
  bool mOpen = false;
};
