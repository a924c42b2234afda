#include "Tarnvel.h"

#include <memory>
#include <mutex>

namespace {

struct ParamRow
{
  const char* name;
  double defaultVal, minVal, maxVal, step;
  bool squareLaw; // shape 2: half travel gives a quarter of the range
};

constexpr ParamRow kParamTable[kParameterCount] = {
  {"HP Frequency", 0.0, 0.0, 1000.0, 0.01, true},
  {"HP Energy", 100.0, 100.0, 1000.0, 0.01, false},
  {"HP Energy Curve", 1.0, 0.01, 100.0, 0.01, true},
  {"HP Damping", 1.0, 0.01, 3.0, 0.01, false},
  {"BP Frequency", 1000.0, 100.0, 5000.0, 0.1, false},
  {"BP Width", 500.0, 10.0, 3000.0, 0.1, false},
  {"BP Gain", 0.0, 0.0, 100.0, 0.01, false},
  {"BP Shape", 0.0, 0.0, 100.0, 0.01, false},
  {"LP Frequency", 990.0, 0.0, 1000.0, 0.01, true},
  {"LP Energy", 100.0, 100.0, 1000.0, 0.01, false},
  {"LP Energy Curve", 1.0, 0.01, 100.0, 0.01, true},
  {"LP Damping", 1.0, 0.01, 3.0, 0.01, false},
};

} // namespace

Tarnvel::Tarnvel(IPlugInstanceInfo instanceInfo)
  : TarnvelBase(instanceInfo, kParameterCount, PLUG_CHANNEL_IO, 1, PLUG_NAME, "", PLUG_MFR, PLUG_VER,
                static_cast<int>(kPlugUniqueID), static_cast<int>(kPlugMfrID), PLUG_LATENCY,
                PLUG_DOES_MIDI, PLUG_DOES_STATE_CHUNKS, PLUG_IS_INST, PLUG_SC_CHANS)
{
  for (int i = 0; i < kParameterCount; ++i)
  {
    const ParamRow& p = kParamTable[i];
    GetParam(i)->InitDouble(p.name, p.defaultVal, p.minVal, p.maxVal, p.step, "%", "", 1.0);
    if (p.squareLaw) GetParam(i)->SetShape(2.0);
  }
  CreateEditor();
}

Tarnvel::~Tarnvel() {}

void Tarnvel::Reset()
{
  IMutexLock lock(this);
}

void Tarnvel::OnParamChange(int paramIdx)
{
  IMutexLock lock(this);
  if (static_cast<unsigned>(paramIdx) > kLPDamping) return;

  const double v = GetParam(paramIdx)->Value();
  switch (paramIdx)
  {
    case kHPFrequency: mHPSpringL.mFreq = v / 10000.0; mHPSpringR.mFreq = v / 10000.0; break;
    case kHPEnergy: mHPSpringL.mEnergy = v; mHPSpringR.mEnergy = v; break;
    case kHPEnergyCurve: mHPSpringL.mRateSmoothing = v / 10000.0; mHPSpringR.mRateSmoothing = v / 10000.0; break;
    case kHPDamping: mHPSpringL.mDamping = 1.0 - v / 100.0; mHPSpringR.mDamping = 1.0 - v / 100.0; break;
    case kBPFrequency: SetBandEdges(); break;
    case kBPWidth: mBandSpringL.mWidth = v; mBandSpringR.mWidth = v; SetBandEdges(); break;
    case kBPGain: mBandSpringL.mGain = v / 100.0; mBandSpringR.mGain = v / 100.0; break;
    case kBPShape: mBandSpringL.mShape = v / 100.0; mBandSpringR.mShape = v / 100.0; break;
    case kLPFrequency: mLPSpringL.mFreq = v / 10000.0; mLPSpringR.mFreq = v / 10000.0; break;
    case kLPEnergy: mLPSpringL.mEnergy = v; mLPSpringR.mEnergy = v; break;
    case kLPEnergyCurve: mLPSpringL.mRateSmoothing = v / 10000.0; mLPSpringR.mRateSmoothing = v / 10000.0; break;
    case kLPDamping: mLPSpringL.mDamping = 1.0 - v / 100.0; mLPSpringR.mDamping = 1.0 - v / 100.0; break;
    default: break;
  }
}

// The edges come from the current "BP Frequency" and the width last applied,
// so the result depends on the order of changes. Every call restarts both
// band filters from silence.
void Tarnvel::SetBandEdges()
{
  const double f = GetParam(kBPFrequency)->Value();
  const double w = mBandSpringL.mWidth;
  for (ResoSpring* band : {&mBandSpringL, &mBandSpringR})
  {
    band->mUpperEdge = f + w;
    if (band->mUpperEdge > 20000.0) band->mUpperEdge = 20000.0;
  }
  for (ResoSpring* band : {&mBandSpringL, &mBandSpringR})
  {
    band->mLowerEdge = f - w;
    if (band->mLowerEdge < 1.0) band->mLowerEdge = 1.0;
  }
  mBandSpringL.CalcCoeffs();
  mBandSpringR.CalcCoeffs();
}

#if defined(SA_API)
IPlugBase* MakePlug(void* pMidiOutput, unsigned short* pMidiOutChan)
#else
IPlugBase* MakePlug()
#endif
{
  static std::mutex sCreateLock; // distinct from the plug-in mutex; lives until exit
  std::lock_guard<std::mutex> lock(sCreateLock);

  IPlugInstanceInfo info;
#if defined(SA_API)
  info.mBundleID.Set(BUNDLE_ID, 0);
  info.mRTMidiOut = pMidiOutput;
  info.mMidiOutChan = pMidiOutChan;
#endif
  return new Tarnvel(info);
}
