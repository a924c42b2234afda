#include "Tarnvel.h"
#include "EditorResources.h"

#include <memory>

#if defined(SA_API)
#include "IGraphicsMac.h"
#else
#include "IGraphicsWin.h"
#endif

namespace {

struct KnobPlace
{
  int x, y;
  bool large; // frequency strip, else the small strip
};

// One knob per parameter, in parameter order.
constexpr KnobPlace kKnobs[kParameterCount] = {
  {61, 60, true}, // HP Frequency
  {26, 220, false}, // HP Energy
  {163, 220, false}, // HP Energy Curve
  {93, 280, false}, // HP Damping
  {311, 60, true}, // BP Frequency
  {405, 220, false}, // BP Width
  {280, 220, false}, // BP Gain
  {347, 280, false}, // BP Shape
  {558, 60, true}, // LP Frequency
  {523, 220, false}, // LP Energy
  {660, 220, false}, // LP Energy Curve
  {590, 280, false}, // LP Damping
};

constexpr double kKnobGearing = 4.0;

} // namespace

// The editor factory, from the plug-in's constructor: the application's
// editor reads its images from the bundle, the modules' from their resources.
#if defined(SA_API)
IGraphics* MakeGraphics(IPlugStandalone* pPlug, int w, int h, int fps);
IGraphics* MakeGraphics(IPlugStandalone* pPlug, int w, int h, int fps)
{
  auto pGraphics = std::make_unique<IGraphicsMac>(pPlug, w, h, fps);
  pGraphics->SetBundleID(BUNDLE_ID); // copies the text: may throw
  // A build tree runs from the source tree's images.
  pGraphics->SetFallbackFolder(TARNVEL_SOURCE_IMAGE_DIR);
  return pGraphics.release();
}
#elif defined(RTAS_API)
IGraphics* MakeGraphics(IPlugRTAS* pPlug, int w, int h, int fps);
IGraphics* MakeGraphics(IPlugRTAS* pPlug, int w, int h, int fps)
{
  auto pGraphics = std::make_unique<IGraphicsWin>(pPlug, w, h, fps);
  pGraphics->SetHInstance(gHInstance);
  return pGraphics.release();
}
#endif

void Tarnvel::CreateEditor()
{
  // Owned here until the framework takes it, so a construction that throws
  // half way leaves nothing behind.
#if defined(AAX_API)
  // The AAX build makes its editor in place.
  auto pGraphics = std::make_unique<IGraphicsWin>(this, kEditorWidth, kEditorHeight, kEditorFPS);
  pGraphics->SetHInstance(gHInstance);
#else
  std::unique_ptr<IGraphics> pGraphics(MakeGraphics(this, kEditorWidth, kEditorHeight, kEditorFPS));
#endif
  pGraphics->AttachBackground(BG_ID, BG_FN);
  const IBitmap freqKnob = pGraphics->LoadIBitmap(FREQKNOB_ID, FREQKNOB_FN, KNOB_FRAMES, false);
  const IBitmap energyKnob = pGraphics->LoadIBitmap(ENERGYKNOB_ID, ENERGYKNOB_FN, KNOB_FRAMES, false);
  for (int i = 0; i < kParameterCount; ++i)
  {
    const KnobPlace& k = kKnobs[i];
    auto knob = std::make_unique<IKnobMultiControl>(this, k.x, k.y, i, k.large ? &freqKnob : &energyKnob, kVertical,
                                                    kKnobGearing);
    pGraphics->AttachControl(knob.release()); // the editor owns it from the call on
  }
  AttachGraphics(pGraphics.release()); // the framework owns it from the call on
  MakeDefaultPreset("-", 1);
}
