#pragma once
// Editor toolkit: placeholder until the knob panel lands.

class IPlugBase;

class IGraphics
{
public:
  IGraphics(IPlugBase* pPlug, int w, int h, int fps = 0)
    : mPlug(pPlug), mWidth(w), mHeight(h), mFPS(fps > 0 ? fps : 25) {}
  virtual ~IGraphics() = default;

  void SetParameterFromPlug(int /*paramIdx*/, double /*value*/, bool /*normalized*/) {}
  void PrepDraw() {}
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }
  IPlugBase* GetPlug() { return mPlug; }

private:
  IPlugBase* mPlug;
  int mWidth, mHeight, mFPS;
};
