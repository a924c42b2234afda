#pragma once
// Base of the LV2 plug-in build. One instance plays one of two roles, as the
// LV2 host uses it: the processing instance (ports connected by the host,
// run on its audio thread), or the editor's instance in the UI, which only
// shows the editor and talks to the host through port values.
//
// Threads: ConnectPort, Activate and Run come from the host's audio thread
// (Run under the plug-in mutex); the editor's calls come from the host's
// user-interface thread. The two roles never share an instance.

#include "IPlugBase.h"

#include <cstdint>
#include <vector>

// The framework's API list has no entry for LV2: one past the last.
constexpr EAPI kAPILV2 = static_cast<EAPI>(kAPISA + 1);

// Port layout of both plug-ins: the parameters in index order, then the
// audio inputs, then the audio outputs.
struct LV2PortLayout
{
  int nParams = 0, nIn = 0, nOut = 0;
  int FirstInput() const { return nParams; }
  int FirstOutput() const { return nParams + nIn; }
  int Count() const { return nParams + nIn + nOut; }
};

// What the editor's instance asks of the host: the UI's write and touch
// functions, bound by the UI entry.
class IPlugLV2UIHost
{
public:
  virtual void WriteControl(int port, float value) = 0;
  virtual void Touch(int port, bool grabbed) = 0;

protected:
  ~IPlugLV2UIHost() = default;
};

class IPlugLV2 : public IPlugBase
{
public:
  // Longest piece converted at once; longer blocks go through in pieces.
  static constexpr int kMaxFrames = 2048;
  // The sample rates an instance accepts.
  static constexpr double kMinSampleRate = 22050.0, kMaxSampleRate = 192000.0;

  using IPlugBase::IPlugBase;
  EAPI GetAPI() const override { return kAPILV2; }

  // Host, at instantiation, before any other call: picks the channel
  // configuration and makes every buffer. False for a rate or a
  // configuration the plug-in does not have.
  bool PrepareLV2(int config, double sampleRate);
  const LV2PortLayout& Layout() const { return mLayout; }

  // Host, audio thread (or any time outside Run): a null pointer leaves
  // the port unconnected.
  void ConnectPort(uint32_t port, void* data);
  // Host, outside Run: resets the effect as the framework does before processing.
  void Activate();
  // Host, audio thread. Controls that changed since the last block go
  // through the parameter path first (all of them in the first block).
  void Run(uint32_t nFrames);

  // The control value as a host reads it back from a saved session: lilv
  // hosts write port values with eight decimals, which keeps every float
  // from 0.125 up but not the small ones. Applied values are taken this way
  // so that a restored session gives the bits it gave when saved.
  static float ReadBack(float value);

  // UI entry: the host the editor's instance reports to (null: none).
  void SetUIHost(IPlugLV2UIHost* host) { mUIHost = host; }
  // UI entry, host user-interface thread: a control value the host sent.
  void PortEventFromHost(uint32_t port, float value);

  // Editor knob drags, on the user-interface thread.
  void BeginInformHostOfParamChange(int idx) override;
  void InformHostOfParamChange(int idx, double normalizedValue) override;
  void EndInformHostOfParamChange(int idx) override;

private:
  // Under the plug-in mutex: the value as the framework stores it (clamped,
  // NaN as the default, as state loading does), then the effect's change.
  void ApplyControl(int idx, float value);

  LV2PortLayout mLayout;
  std::vector<const float*> mControls;
  std::vector<uint32_t> mLastBits; // the last value applied per control, as bits
  bool mApplyAll = true;
  const float* mAudioIn[2] = {};
  float* mAudioOut[2] = {};
  std::vector<double> mIn, mOut; // two channels each, kMaxFrames apiece
  IPlugLV2UIHost* mUIHost = nullptr;
};

// The editor factory the effect's constructor calls: the module's editor,
// with images from the module's embedded resources.
class IGraphics;
IGraphics* MakeGraphics(IPlugLV2* pPlug, int w, int h, int fps);
