/*
 * Test support for the editor tests. RecordingTarnvel logs each host notification as a string such
 * as "begin 5", so a test can compare the whole event sequence. KnobTable lists, for each
 * parameter, the knob rectangle and the film-strip frame its default value shows; the other
 * helpers read their layout from it. DragBy and the modifier builders feed mouse events to an
 * IGraphics. ReferenceFrame composites the source PNGs by hand, so the rendered frame taken with
 * CopyFrame can be compared byte for byte.
 */
#pragma once
// Shared by the editor tests: a plug-in that records what it tells the host,
// mouse helpers and an independent reference compositor.

#include "Tarnvel.h"
#include "IGraphics.h"
#include "PngImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Tarnvel with the host notifications recorded.
class RecordingTarnvel : public Tarnvel
{
public:
  RecordingTarnvel() : Tarnvel(IPlugInstanceInfo()) {}
  void BeginInformHostOfParamChange(int idx) override { mEvents.push_back("begin " + std::to_string(idx)); }
  void InformHostOfParamChange(int idx, double) override { mEvents.push_back("set " + std::to_string(idx)); }
  void EndInformHostOfParamChange(int idx) override { mEvents.push_back("end " + std::to_string(idx)); }
  std::vector<std::string> mEvents;
};

struct KnobRow
{
  int param;
  IRECT rect;
  int defaultFrame;
};

inline const std::vector<KnobRow>& KnobTable()
{
  // Width 128 marks a large knob and 64 a small one; ReferenceFrame picks the image strip by that
  // width.
  static const std::vector<KnobRow> rows = {
    {kHPFrequency, {61, 60, 189, 188}, 0},     {kHPEnergy, {26, 220, 90, 284}, 0},
    {kHPEnergyCurve, {163, 220, 227, 284}, 6}, {kHPDamping, {93, 280, 157, 344}, 20},
    {kBPFrequency, {311, 60, 439, 188}, 11},   {kBPWidth, {405, 220, 469, 284}, 10},
    {kBPGain, {280, 220, 344, 284}, 0},        {kBPShape, {347, 280, 411, 344}, 0},
    {kLPFrequency, {558, 60, 686, 188}, 59},   {kLPEnergy, {523, 220, 587, 284}, 0},
    {kLPEnergyCurve, {660, 220, 724, 284}, 6}, {kLPDamping, {590, 280, 654, 344}, 20},
  };
  return rows;
}

inline IMouseMod Left(bool shift = false, bool ctrl = false)
{
  IMouseMod m;
  m.L = true;
  m.S = shift;
  m.C = ctrl;
  return m;
}

inline IMouseMod Mods(bool shift, bool ctrl)
{
  IMouseMod m;
  m.S = shift;
  m.C = ctrl;
  return m;
}

// Press at (x, y), move by dy in steps of one pixel (or in one move), release.
inline void DragBy(IGraphics& g, int x, int y, int dx, int dy, const IMouseMod& mod, bool pixelSteps = true)
{
  g.OnMouseDown(x, y, mod);
  if (pixelSteps && dy != 0)
  {
    const int step = dy > 0 ? 1 : -1;
    // Sends one drag event per pixel of vertical travel, then one sideways move when dx is set;
    // with dy 0 the else branch sends a single move instead.
    for (int i = 1; i <= dy * step; ++i) g.OnMouseDrag(x, y + i * step, mod);
    if (dx) g.OnMouseDrag(x + dx, y + dy, mod);
  }
  else
  {
    g.OnMouseDrag(x + dx, y + dy, mod);
  }
  // The release happens at the final point, so press and release can fall at different positions.
  g.OnMouseUp(x + dx, y + dy, mod);
}

inline PngResult LoadSourceImage(const char* name)
{
  return LoadPngFile((std::string(TARNVEL_TEST_IMAGE_DIR) + "/" + name).c_str());
}

// The editor frame as it must look: background, then each knob's frame
// composited with straight alpha, computed here without the toolkit.
inline std::vector<unsigned char> ReferenceFrame(const std::vector<int>& frames)
{
  const PngResult bg = LoadSourceImage("background.png");
  const PngResult big = LoadSourceImage("Tarnvel_freqknob.png");
  const PngResult small = LoadSourceImage("Tarnvel_energy.png");
  EXPECT_TRUE(bg && big && small);
  if (!bg || !big || !small) return {};
  // Starts from a copy of the background; the alpha channel stays the background's.
  std::vector<unsigned char> out(bg.image->pixels);
  for (const KnobRow& k : KnobTable())
  {
    const RGBAImage& strip = k.rect.W() == 128 ? *big.image : *small.image;
    const int size = k.rect.W();
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
      {
        // Frames are stacked vertically, so frame f of a knob of size s begins at row f * s of the
        // strip.
        const unsigned char* s = strip.Pixel(x, frames[k.param] * size + y);
        // 750 is the editor width in pixels, at four bytes per pixel.
        unsigned char* d = &out[(static_cast<size_t>(k.rect.T + y) * 750 + k.rect.L + x) * 4];
        // Straight-alpha blend with rounding: source 200 at alpha 128 over 100 gives (25600 +
        // 12700 + 127) / 255 = 150.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>((s[c] * s[3] + d[c] * (255 - s[3]) + 127) / 255);
      }
  }
  return out;
}

inline std::vector<unsigned char> CopyFrame(const IGraphics& g)
{
  const unsigned char* p = g.FrameData();
  // Copies stride times height bytes; the result is empty when the graphics has no frame data.
  return p ? std::vector<unsigned char>(p, p + static_cast<size_t>(g.FrameStride()) * g.Height())
           : std::vector<unsigned char>();
}
