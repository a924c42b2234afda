#pragma once
// The effect: twelve parameters, six filter sections (high-pass, band,
// low-pass for the left and the right channel) and their per-sample chain.
// One class for every deliverable; the base is picked at build time.

#include "ResoSpring.h"
#include "config.h"

#if defined(SA_API)
#include "IPlugStandalone.h"
using TarnvelBase = IPlugStandalone;
#elif defined(RTAS_API)
#include "IPlugRTAS.h"
using TarnvelBase = IPlugRTAS;
#elif defined(AAX_API)
#include "IPlugAAX.h"
using TarnvelBase = IPlugAAX;
#elif defined(LV2_API)
#include "IPlugLV2.h"
using TarnvelBase = IPlugLV2;
#else
#error "define SA_API, RTAS_API, AAX_API or LV2_API"
#endif

enum EParams
{
  kHPFrequency = 0,
  kHPEnergy,
  kHPEnergyCurve,
  kHPDamping,
  kBPFrequency,
  kBPWidth,
  kBPGain,
  kBPShape,
  kLPFrequency,
  kLPEnergy,
  kLPEnergyCurve,
  kLPDamping,
  kParameterCount
};

class Tarnvel : public TarnvelBase
{
public:
  explicit Tarnvel(IPlugInstanceInfo instanceInfo);
  ~Tarnvel() override;

  // Framework, whenever it prepares processing; clears nothing.
  void Reset() override;
  // Framework, after it stored a new value in the parameter; any thread.
  void OnParamChange(int paramIdx) override;
  // Framework, audio thread, under the plug-in mutex. Buffers may be in place.
  void ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames) override;

  ResoSpring mHPSpringL;
  ResoSpring mBandSpringL;
  ResoSpring mLPSpringL;
  ResoSpring mHPSpringR;
  ResoSpring mBandSpringR;
  ResoSpring mLPSpringR;

private:
  void SetBandEdges();
  // Builds the editor, hands it to the framework and makes the default preset.
  void CreateEditor();
};

// The factory every host adapter creates the effect through; serialises
// creation with a lock of its own. The caller owns the instance.
#if defined(SA_API)
IPlugBase* MakePlug(void* pMidiOutput, unsigned short* pMidiOutChan);
#else
IPlugBase* MakePlug();
#endif
