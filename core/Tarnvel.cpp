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
  {"HP Frequency", 0.0, 0.0, 1000.0, 0.01, true},      {"HP Energy", 100.0, 100.0, 1000.0, 0.01, false},
  {"HP Energy Curve", 1.0, 0.01, 100.0, 0.01, true},   {"HP Damping", 1.0, 0.01, 3.0, 0.01, false},
  {"BP Frequency", 1000.0, 100.0, 5000.0, 0.1, false}, {"BP Width", 500.0, 10.0, 3000.0, 0.1, false},
  {"BP Gain", 0.0, 0.0, 100.0, 0.01, false},           {"BP Shape", 0.0, 0.0, 100.0, 0.01, false},
  {"LP Frequency", 990.0, 0.0, 1000.0, 0.01, true},    {"LP Energy", 100.0, 100.0, 1000.0, 0.01, false},
  {"LP Energy Curve", 1.0, 0.01, 100.0, 0.01, true},   {"LP Damping", 1.0, 0.01, 3.0, 0.01, false},
};

// Where a parameter's value goes: the same member of the left and the right
// section of its stage, as value / divisor, or 1 - value / divisor.
struct ParamTarget
{
  ResoSpring Tarnvel::*left;
  ResoSpring Tarnvel::*right;
  double ResoSpring::*field; // null: "BP Frequency" reaches the band through its edges only
  double divisor;
  bool complement;
};

constexpr ParamTarget kParamTargets[kParameterCount] = {
  {&Tarnvel::mHPSpringL, &Tarnvel::mHPSpringR, &ResoSpring::mFreq, 10000.0, false},
  {&Tarnvel::mHPSpringL, &Tarnvel::mHPSpringR, &ResoSpring::mEnergy, 1.0, false},
  {&Tarnvel::mHPSpringL, &Tarnvel::mHPSpringR, &ResoSpring::mRateSmoothing, 10000.0, false},
  {&Tarnvel::mHPSpringL, &Tarnvel::mHPSpringR, &ResoSpring::mDamping, 100.0, true},
  {&Tarnvel::mBandSpringL, &Tarnvel::mBandSpringR, nullptr, 1.0, false},
  {&Tarnvel::mBandSpringL, &Tarnvel::mBandSpringR, &ResoSpring::mWidth, 1.0, false},
  {&Tarnvel::mBandSpringL, &Tarnvel::mBandSpringR, &ResoSpring::mGain, 100.0, false},
  {&Tarnvel::mBandSpringL, &Tarnvel::mBandSpringR, &ResoSpring::mShape, 100.0, false},
  {&Tarnvel::mLPSpringL, &Tarnvel::mLPSpringR, &ResoSpring::mFreq, 10000.0, false},
  {&Tarnvel::mLPSpringL, &Tarnvel::mLPSpringR, &ResoSpring::mEnergy, 1.0, false},
  {&Tarnvel::mLPSpringL, &Tarnvel::mLPSpringR, &ResoSpring::mRateSmoothing, 10000.0, false},
  {&Tarnvel::mLPSpringL, &Tarnvel::mLPSpringR, &ResoSpring::mDamping, 100.0, true},
};

} // namespace

Tarnvel::Tarnvel(IPlugInstanceInfo instanceInfo)
  : TarnvelBase(instanceInfo, kParameterCount, PLUG_CHANNEL_IO, 1, PLUG_NAME, "", PLUG_MFR, PLUG_VER,
                static_cast<int>(kPlugUniqueID), static_cast<int>(kPlugMfrID), PLUG_LATENCY, PLUG_DOES_MIDI,
                PLUG_DOES_STATE_CHUNKS, PLUG_IS_INST, PLUG_SC_CHANS)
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

void Tarnvel::Reset() { IMutexLock lock(this); }

void Tarnvel::OnParamChange(int paramIdx)
{
  IMutexLock lock(this);
  if (paramIdx < 0 || paramIdx >= kParameterCount) return;

  const ParamTarget& t = kParamTargets[paramIdx];
  if (t.field)
  {
    const double v = GetParam(paramIdx)->Value() / t.divisor;
    const double x = t.complement ? 1.0 - v : v;
    for (ResoSpring Tarnvel::*side : {t.left, t.right}) (this->*side).*t.field = x;
  }
  if (paramIdx == kBPFrequency || paramIdx == kBPWidth) SetBandEdges();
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
    band->mLowerEdge = f - w;
    if (band->mLowerEdge < 1.0) band->mLowerEdge = 1.0;
    band->CalcCoeffs();
  }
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
