// The LV2 editor module: an X11 UI showing the plug-in's editor in the
// host's window. Its plug-in instance only holds the editor and the values
// the host sends; it shares nothing with the processing instance.
//
// Threads: LV2 has the host call every entry (instantiate, port_event, idle,
// cleanup) on its one UI thread, so they need no lock among themselves; a
// port event may come up to cleanup, and after the host destroyed its window.

#include "TarnvelLV2.h"

#include "EmbeddedImages.h"
#include "IGraphics.h"
#include "IGraphicsX11View.h"
#include "IPlugLV2.h"
#include "Tarnvel.h"

#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

__attribute__((constructor(101))) void AttachModule() { gHInstance = GetThisModuleInstance(); }

class EditorUI final : public IPlugLV2UIHost
{
public:
  EditorUI(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch)
    : mWrite(write), mController(controller), mTouch(touch)
  {}
  virtual ~EditorUI()
  {
    if (!mPlug) return;
    mPlug->OnGUIClose();
    mView.Close();
    mPlug->SetUIHost(nullptr);
  }

  bool Open(unsigned long parent)
  {
    std::unique_ptr<IPlugBase> plug(MakePlug());
    mPlug.reset(dynamic_cast<IPlugLV2*>(plug.get()));
    if (!mPlug) return false;
    plug.release();
    mPlug->SetUIHost(this);
    if (!mPlug->GetGUI() || !mView.Open(mPlug->GetGUI(), parent)) return false;
    mPlug->OnGUIOpen();
    return true;
  }
  unsigned long Window() const { return mView.Window(); }
  int Width() { return mPlug->GetGUI()->Width(); }
  int Height() { return mPlug->GetGUI()->Height(); }
  void PortEvent(uint32_t port, float value) { mPlug->PortEventFromHost(port, value); }
  bool Idle() { return mView.Idle(); }

  void WriteControl(int port, float value) override
  {
    if (mWrite) mWrite(mController, static_cast<uint32_t>(port), sizeof value, 0, &value);
  }
  void Touch(int port, bool grabbed) override
  {
    if (mTouch && mTouch->touch) mTouch->touch(mTouch->handle, static_cast<uint32_t>(port), grabbed);
  }

private:
  LV2UI_Write_Function mWrite;
  LV2UI_Controller mController;
  const LV2UI_Touch* mTouch;
  std::unique_ptr<IPlugLV2> mPlug;
  IGraphicsX11View mView;
};

EditorUI* UIOf(LV2UI_Handle h) { return static_cast<EditorUI*>(h); }

LV2UI_Handle Instantiate(const LV2UI_Descriptor* /*descriptor*/, const char* /*pluginURI*/,
                         const char* /*bundlePath*/, LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features)
{
  void* parent = nullptr;
  const LV2UI_Resize* resize = nullptr;
  const LV2UI_Touch* touch = nullptr;
  for (const LV2_Feature* const* f = features; f && *f; ++f)
  {
    if (!std::strcmp((*f)->URI, LV2_UI__parent))
      parent = (*f)->data;
    else if (!std::strcmp((*f)->URI, LV2_UI__resize))
      resize = static_cast<const LV2UI_Resize*>((*f)->data);
    else if (!std::strcmp((*f)->URI, LV2_UI__touch))
      touch = static_cast<const LV2UI_Touch*>((*f)->data);
  }
  if (!parent || !widget) return nullptr;
  try
  {
    auto ui = std::make_unique<EditorUI>(write, controller, touch);
    if (!ui->Open(reinterpret_cast<uintptr_t>(parent))) return nullptr;
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->Window()));
    if (resize && resize->ui_resize) resize->ui_resize(resize->handle, ui->Width(), ui->Height());
    return ui.release();
  }
  catch (...)
  {
    return nullptr;
  }
}

void Cleanup(LV2UI_Handle h) { delete UIOf(h); }

void PortEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
  if (format != 0 || size != sizeof(float) || !buffer) return;
  float v;
  std::memcpy(&v, buffer, sizeof v);
  UIOf(h)->PortEvent(port, v);
}

int Idle(LV2UI_Handle h) { return UIOf(h)->Idle() ? 0 : 1; }

const LV2UI_Idle_Interface kIdle = {Idle};

const void* ExtensionData(const char* uri)
{
  return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

const LV2UI_Descriptor kDescriptor = {TARNVEL_LV2_UI_URI, Instantiate, Cleanup, PortEvent, ExtensionData};

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
  return index == 0 ? &kDescriptor : nullptr;
}
