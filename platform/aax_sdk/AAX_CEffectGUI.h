#pragma once
// The library's base of a plug-in's editor object: keeps the instance's
// parameter object and the host's view, and leaves showing the editor to
// the derived class.

#include "AAX.h"

class AAX_CEffectGUI : public AAX_IEffectGUI
{
public:
  AAX_CEffectGUI();
  ~AAX_CEffectGUI() override;
  AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
  AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

  // Host, UI thread, once after creation.
  AAX_Result Initialize(AAX_IEffectParameters* parameters) override;
  // Host, UI thread: a view opens the editor in it, null closes it.
  AAX_Result SetViewContainer(void* nativeView) override;

protected:
  virtual void CreateViewContainer() {}
  virtual void DeleteViewContainer() {}
  AAX_IEffectParameters* GetEffectParameters() const { return mParameters; }
  void* GetViewContainerPtr() const { return mView; }

private:
  AAX_IEffectParameters* mParameters = nullptr;
  void* mView = nullptr;
};
