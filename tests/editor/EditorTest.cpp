// The knob panel as the application builds it: layout, knob behaviour and
// the composited frame.

#include "EditorFixture.h"

#include <png.h>

#include <cstring>
#include <utility>

namespace {

class EditorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    plug = std::make_unique<RecordingTarnvel>();
    g = plug->GetGUI();
    ASSERT_NE(g, nullptr);
  }

  // Control 0 is the background, so each knob control sits one index above its parameter.
  IControl* Knob(int param) { return g->GetControl(param + 1); }
  // Frame index out of 60 for the knob's current value: 0 at the bottom end and 59 at the top, as
  // the extreme tests expect.
  int ShownFrame(int param) { return FrameForValue(Knob(param)->GetValue(), 60); }
  // Sets a parameter the way a host does, so the knob follows.
  void HostSets(int param, double normalized)
  {
    // Stores the value, applies it to the sections, then pushes parameter values to the controls
    // so the knob shows the new value.
    plug->GetParam(param)->SetNormalized(normalized);
    plug->OnParamChange(param);
    plug->RedrawParamControls();
  }
  double Normalized(int param) { return plug->GetParam(param)->GetNormalized(); }
  static int CentreX(int param)
  {
    const IRECT& r = KnobTable()[param].rect;
    // Integer division: the HP Frequency knob's centre is (125, 124).
    return (r.L + r.R) / 2;
  }
  static int CentreY(int param)
  {
    const IRECT& r = KnobTable()[param].rect;
    return (r.T + r.B) / 2;
  }

  std::unique_ptr<RecordingTarnvel> plug;
  IGraphics* g = nullptr;
};

void WritePng(const std::string& path, const IGraphics& g)
{
  png_image image;
  // libpng's simplified API needs a zeroed png_image with its version set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(g.Width());
  image.height = static_cast<png_uint_32>(g.Height());
  image.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, g.FrameData(), g.FrameStride(), nullptr)) << path;
}

TEST_F(EditorTest, LayoutFollowsTheKnobTable)
{
  EXPECT_EQ(g->Width(), 750);
  EXPECT_EQ(g->Height(), 400);
  EXPECT_EQ(g->FPS(), 25);
  // Thirteen controls: the background plus one knob per parameter.
  ASSERT_EQ(g->NControls(), 13);
  EXPECT_EQ(g->GetControl(0)->GetRECT(), IRECT(0, 0, 750, 400));
  EXPECT_EQ(g->GetControl(0)->ParamIdx(), -1);
  for (const KnobRow& k : KnobTable())
  {
    SCOPED_TRACE(k.param);
    auto* knob = dynamic_cast<IKnobMultiControl*>(Knob(k.param));
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->ParamIdx(), k.param);
    EXPECT_EQ(knob->GetRECT(), k.rect);
    EXPECT_EQ(knob->Direction(), kVertical);
    EXPECT_EQ(knob->Gearing(), 4.0);
  }
}

TEST_F(EditorTest, DefaultsShowTheirFramesAndTheFrameMatchesAReferenceComposite)
{
  std::vector<int> frames;
  for (const KnobRow& k : KnobTable())
  {
    EXPECT_EQ(ShownFrame(k.param), k.defaultFrame) << k.param;
    frames.push_back(k.defaultFrame);
  }
  // The first draw covers the whole editor and leaves nothing dirty.
  ASSERT_TRUE(g->IsDirty(nullptr));
  EXPECT_EQ(g->DrawDirty(), IRECT(0, 0, 750, 400));
  EXPECT_FALSE(g->IsDirty(nullptr));
  // Exact byte comparison against the hand composite of the default frames.
  EXPECT_EQ(CopyFrame(*g), ReferenceFrame(frames));
  // The default preset holds the defaults.
  ASSERT_EQ(plug->NPresets(), 1);
  EXPECT_STREQ(plug->GetPreset(0)->mName.c_str(), "-");
  // Written out for inspection; the test does not read it back.
  WritePng(std::string(TARNVEL_TEST_OUTPUT_DIR) + "/editor_defaults.png", *g);
}

TEST_F(EditorTest, ExtremesAndRedrawOfDirtyRegionsOnly)
{
  g->DrawDirty();
  // Every knob goes to its top end, which is frame 59 in both the rendered and the reference
  // frame.
  for (int p = 0; p < kParameterCount; ++p) HostSets(p, 1.0);
  IRECT dirty;
  ASSERT_TRUE(g->IsDirty(&dirty));
  // Draws only the dirty rectangle that IsDirty reported.
  g->Draw(dirty);
  EXPECT_EQ(CopyFrame(*g), ReferenceFrame(std::vector<int>(kParameterCount, 59)));
  WritePng(std::string(TARNVEL_TEST_OUTPUT_DIR) + "/editor_max.png", *g);

  // One knob moved: only its rectangle is redrawn, and the result equals a full redraw.
  HostSets(kBPShape, 0.5);
  ASSERT_TRUE(g->IsDirty(&dirty));
  // After only BP Shape moves, the dirty area is exactly that knob's rectangle.
  EXPECT_EQ(dirty, KnobTable()[kBPShape].rect);
  g->Draw(dirty);
  std::vector<int> frames(kParameterCount, 59);
  frames[kBPShape] = 30;
  EXPECT_EQ(CopyFrame(*g), ReferenceFrame(frames));
}

TEST_F(EditorTest, BackgroundIsOpaqueAndShowsThroughTransparentKnobPixels)
{
  const PngResult bg = LoadSourceImage("background.png");
  const PngResult big = LoadSourceImage("Tarnvel_freqknob.png");
  const PngResult small = LoadSourceImage("Tarnvel_energy.png");
  ASSERT_TRUE(bg && big && small);
  EXPECT_EQ(bg.image->w, 750);
  EXPECT_EQ(bg.image->h, 400);
  EXPECT_EQ(big.image->w, 128);
  EXPECT_EQ(big.image->h, 7680);
  EXPECT_EQ(small.image->w, 64);
  EXPECT_EQ(small.image->h, 3840);
  // Every background pixel is opaque, so the composite is opaque too.
  for (size_t i = 3; i < bg.image->pixels.size(); i += 4) ASSERT_EQ(bg.image->pixels[i], 255) << i / 4;
  // Every frame has transparent corners (outside the knob) and an opaque centre.
  for (const PngResult* strip : {&big, &small})
  {
    const RGBAImage& s = *strip->image;
    for (int f = 0; f < 60; ++f)
    {
      // For each frame, the top-left and bottom-right corners must be fully transparent and the
      // centre fully opaque.
      EXPECT_EQ(s.Pixel(0, f * s.w)[3], 0);
      EXPECT_EQ(s.Pixel(s.w - 1, f * s.w + s.w - 1)[3], 0);
      EXPECT_EQ(s.Pixel(s.w / 2, f * s.w + s.w / 2)[3], 255);
    }
  }

  g->DrawDirty();
  const unsigned char* frame = g->FrameData();
  for (int i = 0; i < 750 * 400; ++i) ASSERT_EQ(frame[i * 4 + 3], 255);
  // Top left corner of the "HP Frequency" knob: transparent there, so the background shows.
  const IRECT& r = KnobTable()[kHPFrequency].rect;
  // The pixel at the knob's top-left corner must equal the background pixel there.
  EXPECT_EQ(0, std::memcmp(frame + (r.T * 750 + r.L) * 4, bg.image->Pixel(r.L, r.T), 4));
  // Centre: the knob cap covers the background.
  const int cx = CentreX(kHPFrequency), cy = CentreY(kHPFrequency);
  // Compares the three colour bytes only; alpha has already been checked as opaque.
  EXPECT_EQ(0, std::memcmp(frame + (cy * 750 + cx) * 4, big.image->Pixel(64, 64), 3));
}

struct DragCase
{
  const char* name;
  int param;
  int dy;
  bool shift, ctrl;
  double delta;
};
// Lets gtest print a case by its name.
void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class KnobDragTest : public EditorTest, public ::testing::WithParamInterface<DragCase>
{};

TEST_P(KnobDragTest, ChangesNormalisedValueByMinusDyOverHeightOverGearing)
{
  const DragCase& c = GetParam();
  HostSets(c.param, 0.5);
  plug->mEvents.clear();
  // A single move without pixel steps, so the whole dy arrives in one drag event.
  DragBy(*g, CentreX(c.param), CentreY(c.param), 0, c.dy, Left(c.shift, c.ctrl), false);
  // delta = -dy / height / 4, divided by ten with shift or ctrl: 128 px up on a 128 px knob gives
  // 0.25, and 32 px down with ctrl on a 64 px knob gives -0.0125.
  EXPECT_DOUBLE_EQ(Knob(c.param)->GetValue(), 0.5 + c.delta);
  // The parameter's shape law may round the last bit on the way back.
  EXPECT_NEAR(Normalized(c.param), 0.5 + c.delta, 1e-12);
  const std::string p = std::to_string(c.param);
  // A drag produces exactly one begin, one set and one end for that parameter, in that order.
  EXPECT_EQ(plug->mEvents, (std::vector<std::string>{"begin " + p, "set " + p, "end " + p}));
}

// Each case's name also serves as the test name suffix.
INSTANTIATE_TEST_SUITE_P(Knobs, KnobDragTest,
                         ::testing::Values(DragCase{"LargeUp128", kHPFrequency, -128, false, false, 0.25},
                                           DragCase{"LargeUp128Shift", kBPFrequency, -128, true, false, 0.025},
                                           DragCase{"LargeUp128Ctrl", kLPFrequency, -128, false, true, 0.025},
                                           DragCase{"LargeDown64", kLPFrequency, 64, false, false, -0.125},
                                           DragCase{"SmallUp64", kHPEnergy, -64, false, false, 0.25},
                                           DragCase{"SmallUp64Shift", kBPGain, -64, true, false, 0.025},
                                           DragCase{"SmallDown32Ctrl", kLPDamping, 32, false, true, -0.0125},
                                           DragCase{"SmallSideways", kBPShape, 0, false, false, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, WheelStepsAreTruncatedAndTenTimesFinerWithShiftOrCtrl)
{
  struct
  {
    double d;
    bool shift, ctrl;
    double delta;
  } cases[] = {
    {3, false, false, 0.03},   {-2, false, false, -0.02}, {2, true, false, 0.002},
    {-5, false, true, -0.005}, {1.9, false, false, 0.01}, {-0.7, false, false, 0.0},
  };
  // Wheel deltas are truncated toward zero and move 0.01 per step, or 0.001 with shift or ctrl:
  // 1.9 moves 0.01 and -0.7 moves nothing.
  for (const auto& c : cases)
  {
    // Back to the middle before each case, so the deltas do not accumulate.
    HostSets(kHPDamping, 0.5);
    plug->mEvents.clear();
    g->OnMouseWheel(CentreX(kHPDamping), CentreY(kHPDamping), Mods(c.shift, c.ctrl), c.d);
    EXPECT_NEAR(Normalized(kHPDamping) - 0.5, c.delta, 1e-12) << c.d;
    // Every wheel event reaches the plug-in, even one that moves nothing.
    EXPECT_EQ(plug->mEvents, std::vector<std::string>{"set 3"}) << c.d;
  }
}

TEST_F(EditorTest, KnobsStopAtBothEnds)
{
  for (int param : {kHPEnergy, kBPFrequency})
  {
    SCOPED_TRACE(param);
    const int x = CentreX(param), y = CentreY(param);
    HostSets(param, 0.0);
    // 300 px down from 0, followed by a wheel step down, must stay at 0.
    DragBy(*g, x, y, 0, 300, Left(), false);
    g->OnMouseWheel(x, y, IMouseMod(), -4);
    EXPECT_EQ(Normalized(param), 0.0);
    EXPECT_EQ(ShownFrame(param), 0);

    HostSets(param, 1.0);
    DragBy(*g, x, y, 0, -1000, Left(), false);
    g->OnMouseWheel(x, y, IMouseMod(), 4);
    EXPECT_EQ(Normalized(param), 1.0);
    EXPECT_EQ(ShownFrame(param), 59);

    // Past the top and back down: the excess is not remembered.
    DragBy(*g, x, y, 0, -500, Left(), false);
    g->OnMouseDown(x, y, Left());
    g->OnMouseDrag(x, y + 32, Left());
    g->OnMouseUp(x, y + 32, Left());
    // After overshooting the top, 32 px down moves 32 / H / 4 from 1: 0.875 for the 64 px HP
    // Energy knob and 0.9375 for the 128 px BP Frequency knob.
    EXPECT_DOUBLE_EQ(Normalized(param), 1.0 - 32.0 / KnobTable()[param].rect.H() / 4.0);
  }
}

TEST_F(EditorTest, HalfTravelOfTheFrequencyKnobs)
{
  struct
  {
    int param;
    double from, expected;
  } cases[] = {{kHPFrequency, 0.0, 250.0}, {kBPFrequency, 0.0, 2550.0}};
  for (const auto& c : cases)
  {
    HostSets(c.param, c.from);
    // 256 px up on a 128 px knob with gearing 4 is 0.5 normalized, delivered here in one-pixel
    // steps.
    DragBy(*g, CentreX(c.param), CentreY(c.param), 0, -256, Left());
    EXPECT_DOUBLE_EQ(plug->GetParam(c.param)->Value(), c.expected) << c.param;
    EXPECT_EQ(ShownFrame(c.param), 30);
  }
  // The HP section receives 250 / 10000, and the band's upper edge is 2550 plus the default width
  // 500.
  EXPECT_DOUBLE_EQ(plug->mHPSpringL.mFreq, 0.025);
  EXPECT_DOUBLE_EQ(plug->mBandSpringR.mUpperEdge, 3050.0);
}

TEST_F(EditorTest, ClicksOnTheBackgroundRightClicksAndDoubleClicksChangeNothing)
{
  g->DrawDirty();
  const std::vector<unsigned char> before = CopyFrame(*g);
  std::vector<double> values;
  for (int p = 0; p < kParameterCount; ++p) values.push_back(plug->GetParam(p)->Value());

  // These drags start on the title strip and just right of the HP Frequency rectangle, whose right
  // edge is 189, so they reach only the background.
  DragBy(*g, 250, 30, 40, -200, Left()); // title strip
  DragBy(*g, 190, 120, 0, -100, Left()); // just right of the "HP Frequency" knob
  g->OnMouseWheel(5, 395, IMouseMod(), 3);
  IMouseMod right;
  right.R = true;
  const int x = CentreX(kLPEnergy), y = CentreY(kLPEnergy);
  // A right-button drag and a left double click on a knob must not change it either.
  g->OnMouseDown(x, y, right);
  g->OnMouseDrag(x, y - 50, right);
  g->OnMouseUp(x, y - 50, right);
  g->OnMouseDblClick(x, y, Left());

  // No host notification at all, no value change and nothing left to redraw.
  EXPECT_TRUE(plug->mEvents.empty());
  for (int p = 0; p < kParameterCount; ++p) EXPECT_EQ(plug->GetParam(p)->Value(), values[p]) << p;
  EXPECT_FALSE(g->IsDirty(nullptr));
  EXPECT_EQ(CopyFrame(*g), before);
}

// Band state after some audio, and whether a drag event cleared it.
bool BandStateIsClear(const ResoSpring& s)
{
  // Clear means all five state arrays are zero in every section up to kMaxSections.
  for (int i = 0; i < ResoSpring::kMaxSections; ++i)
    if (s.mW0[i] != 0 || s.mW1[i] != 0 || s.mW2[i] != 0 || s.mW3[i] != 0 || s.mW4[i] != 0) return false;
  return true;
}

TEST_F(EditorTest, BandKnobsRestartTheBandFiltersAtEveryDragEvent)
{
  // Default values are applied, so only each case's parameter differs from them.
  plug->OnParamReset();
  std::vector<double> l(256), r(256);
  for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(0.1 * static_cast<double>(i));
  auto run = [&] {
    double* in[2] = {l.data(), r.data()};
    std::vector<double> outL(l.size()), outR(r.size());
    double* out[2] = {outL.data(), outR.data()};
    plug->ProcessDoubleReplacing(in, out, static_cast<int>(l.size()));
  };
  struct
  {
    int param;
    bool clears;
  } cases[] = {{kBPFrequency, true}, {kBPWidth, true}, {kBPGain, false}, {kHPFrequency, false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.param);
    HostSets(c.param, 1.0); // at the top end: an upward drag moves nothing
    const int x = CentreX(c.param), y = CentreY(c.param);
    g->OnMouseDown(x, y, Left());
    for (int move = 1; move <= 3; ++move)
    {
      // Refills the band state before each drag event, so each event's effect is checked against
      // fresh state.
      run();
      ASSERT_FALSE(BandStateIsClear(plug->mBandSpringL));
      // Sideways, then on past the end of travel.
      g->OnMouseDrag(x + move * 5, move == 3 ? y - 20 : y, Left());
      // BP Frequency and BP Width clear both band sections on every drag event, even though the
      // value stays at 1.0; BP Gain and HP Frequency leave them untouched.
      EXPECT_EQ(BandStateIsClear(plug->mBandSpringL), c.clears);
      EXPECT_EQ(BandStateIsClear(plug->mBandSpringR), c.clears);
      // The value never moves, because it already sits at the top end.
      EXPECT_EQ(Normalized(c.param), 1.0);
    }
    g->OnMouseUp(x, y, Left());
  }
}

} // namespace

namespace {

// A knob that, right after it has read its value to draw, lets a host change
// land, as another thread's SetParameterFromPlug can at that moment.
class InterruptedKnob : public IControl
{
public:
  // Tied to parameter index 0 with no plug-in, so SetParameterFromPlug with index 0 reaches this
  // control.
  InterruptedKnob(IGraphics& g, IRECT r) : IControl(nullptr, r, 0), mGraphics(g) {}
  void Draw(IGraphics*) override
  {
    mDrawn.push_back(GetValue());
    // Records the value it drew, then lands the pending change; std::exchange resets mChangeTo to
    // -1, so only one draw makes a change.
    if (mChangeTo >= 0.0) mGraphics.SetParameterFromPlug(0, std::exchange(mChangeTo, -1.0), true);
  }
  IGraphics& mGraphics;
  double mChangeTo = -1.0;
  std::vector<double> mDrawn;
};

// A change landing between the value read and the end of the draw is drawn
// on the next pass: whether the whole editor or only a region was being drawn.
TEST(EditorRedraw, AChangeWhileAKnobDrawsIsDrawnNextTime)
{
  for (const bool whole : {true, false})
  {
    SCOPED_TRACE(whole ? "whole editor" : "knob region");
    // A bare 100 by 100 editor with no plug-in.
    IGraphics g(nullptr, 100, 100);
    auto* knob = new InterruptedKnob(g, IRECT(10, 10, 30, 30));
    g.AttachControl(knob);
    g.PrepDraw();
    g.DrawDirty();
    // Calling PrepDraw again marks the whole editor as due, so the interrupted draw is a full one;
    // otherwise only the knob's rectangle is due.
    if (whole) g.PrepDraw(); // everything due again
    // This change makes the knob's rectangle dirty before the draw starts.
    g.SetParameterFromPlug(0, 0.25, true);
    knob->mChangeTo = 0.75;
    EXPECT_EQ(g.DrawDirty(), whole ? IRECT(0, 0, 100, 100) : IRECT(10, 10, 30, 30));
    IRECT due;
    // The change made during the draw must still leave the knob's rectangle marked.
    ASSERT_TRUE(g.IsDirty(&due)) << "the change was lost";
    EXPECT_EQ(due, IRECT(10, 10, 30, 30));
    g.DrawDirty();
    // The second pass draws the value that was set mid-draw.
    EXPECT_EQ(knob->mDrawn.back(), 0.75);
    EXPECT_FALSE(g.IsDirty(nullptr));
  }
}

} // namespace
