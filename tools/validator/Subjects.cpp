/*
 * Wraps the two module kinds behind Instance and Target. The targets enumerate channel
 * configurations and create instances. Each instance feeds the host's double buffers to its
 * module, renders inside an RtWatchScope and counts subnormal output, and it moves parameters and
 * state records through the module's own calls. Records share a 56-byte header, with the size
 * field at offset 0 and the id at offset 20, followed by one 8-byte double per parameter. LoadRtas
 * and LoadAax run LearnRanges before returning a target, and AaxInstance::SetParam uses the learnt
 * ranges to write state values.
 */
#include "Subjects.h"

#include "RtWatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace validator {

namespace {

void WriteLE32(unsigned char* p, uint32_t v)
{
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::vector<unsigned char> Record(const std::vector<unsigned char>& state, uint32_t id, int32_t sizeField)
{
  // Header bytes other than the size field and id stay zero; three values give a record of 56 + 24
  // = 80 bytes.
  std::vector<unsigned char> r(kHeaderBytes + state.size(), 0);
  WriteLE32(r.data(), static_cast<uint32_t>(sizeField));
  WriteLE32(r.data() + 20, id);
  std::copy(state.begin(), state.end(), r.begin() + kHeaderBytes);
  return r;
}

class RtasInstance final : public Instance
{
public:
  RtasInstance(std::unique_ptr<rtas_host::RtasInstance> inst, double sampleRate)
    : mInst(std::move(inst)), mSampleRate(sampleRate)
  {
    PI_ProcessInfo info{};
    mInst->GetInfo(&info);
    // Both float buffer arrays hold two channels, so the counts are clamped to 0..2.
    mNumIn = std::clamp(info.mNumInputs, 0, 2);
    mNumOut = std::clamp(info.mNumOutputs, 0, 2);
    mInst->GetChunkID(1, &mID);
    // Any block of up to 4096 frames renders without another Prepare.
    Prepare(4096);
  }

  bool Prepare(int maxFrames) override
  {
    mMaxFrames = maxFrames;
    // Buffers are resized to maxFrames and zeroed; input channels beyond mNumIn keep whatever was
    // last written there.
    for (auto& ch : mFin) ch.assign(static_cast<size_t>(maxFrames), 0.0f);
    for (auto& ch : mFout) ch.assign(static_cast<size_t>(maxFrames), 0.0f);
    return mInst->Prepare(mSampleRate, maxFrames) == kPIErr_NoErr;
  }

  bool Render(const double* const* in, double* const* out, int n, bool inPlace) override
  {
    // Longer blocks would not fit the float buffers, so they are refused.
    if (n > mMaxFrames) return false;
    float* ip[2];
    float* op[2];
    for (int c = 0; c < 2; ++c)
    {
      ip[c] = mFin[c].data();
      // In place, the module reads and writes the same float buffers.
      op[c] = inPlace ? mFin[c].data() : mFout[c].data();
    }
    for (int c = 0; c < mNumIn; ++c)
      for (int i = 0; i < n; ++i) ip[c][i] = static_cast<float>(in[c][i]);
    int32_t r;
    {
      // Only the module's own call is watched, not the conversions around it.
      RtWatchScope watch;
      r = mInst->Render(ip, op, n);
    }
    for (int c = 0; c < mNumOut; ++c)
    {
      // Subnormals are counted in float, before widening, because a float subnormal becomes a
      // normal double.
      CountSubnormals(op[c], n);
      for (int i = 0; i < n; ++i) out[c][i] = op[c][i];
    }
    return r == kPIErr_NoErr;
  }

  bool SetParam(int idx, double fraction) override
  {
    const double f = std::clamp(fraction, 0.0, 1.0);
    // Maps 0..1 onto the full int32 range: 0 gives INT32_MIN, 1 gives 4294967295 - 2147483648 =
    // INT32_MAX, and 0.5 gives llround(2147483647.5) = 2147483648, so control 0.
    const auto control = static_cast<int32_t>(std::llround(f * 4294967295.0) + std::numeric_limits<int32_t>::min());
    return mInst->SetControl(idx + 2, control) == kPIErr_NoErr;
  }

  bool Automate(int idx, double value) override { return SetParam(idx, value); }

  HostWindow* OpenEditor() override
  {
    mWindow = HostWindow{};
    mWindow.mMagic = kHostWindowMagic;
    // Null when the viewport call fails or leaves the window's editor entry unset.
    if (mInst->SetViewPort(&mWindow) != kPIErr_NoErr || !mWindow.mEditor) return nullptr;
    return &mWindow;
  }

  void CloseEditor() override { mInst->SetViewPort(nullptr); }

  bool Save(std::vector<unsigned char>* record) override { return mInst->SaveChunk(mID, record) == kPIErr_NoErr; }

  int32_t Load(std::vector<unsigned char>& record) override
  {
    return mInst->WriteChunk(mID, record.data(), static_cast<int32_t>(record.size()));
  }

  int32_t Compare(std::vector<unsigned char>& record, bool* equal) override
  {
    return mInst->CompareChunk(record.data(), static_cast<int32_t>(record.size()), equal);
  }

  std::vector<unsigned char> MakeRecord(const std::vector<unsigned char>& state) const override
  {
    // The size field here counts the 56 header bytes plus the data, as SizeFieldExtra reports.
    return Record(state, mID, static_cast<int32_t>(kHeaderBytes + state.size()));
  }

  int32_t SizeFieldExtra() const override { return kHeaderBytes; }

private:
  HostWindow mWindow{}; // outlives the instance, which closes its editor when it goes
  std::unique_ptr<rtas_host::RtasInstance> mInst;
  double mSampleRate;
  uint32_t mID = 0;
  int mMaxFrames = 0;
  std::vector<float> mFin[2], mFout[2];
};

class RtasTarget final : public Target
{
public:
  explicit RtasTarget(std::unique_ptr<rtas_host::RtasModule> m) : mModule(std::move(m)) {}
  const char* Name() const override { return "RTAS"; }
  int NumConfigs() const override
  {
    PI_GroupInfo info{};
    // Zero configurations when the group query fails.
    return mModule->GetGroupInfo(&info) == kPIErr_NoErr ? info.mNumTypes : 0;
  }
  std::unique_ptr<Instance> Create(int config, double sampleRate) override
  {
    int32_t r = 0;
    // The create status r is not passed on; a null instance simply yields null.
    auto inst = mModule->CreateInstance(config, &r);
    if (!inst) return nullptr;
    return std::make_unique<RtasInstance>(std::move(inst), sampleRate);
  }

private:
  std::unique_ptr<rtas_host::RtasModule> mModule;
};

class AaxInstance final : public Instance
{
public:
  AaxInstance(const aax_host::Effect& effect, const aax_host::Component& component, double sampleRate,
              const Target& target)
    : mInst(effect, component, sampleRate), mTarget(target), mEffect(effect)
  {
    mNumIn = std::clamp(mInst.NumInputs(), 0, 2);
    mNumOut = std::clamp(mInst.NumOutputs(), 0, 2);
    // Without a working instance mID stays 0.
    if (mInst.ok()) mInst.Parameters()->GetChunkIDFromIndex(0, &mID);
  }

  bool ok() const { return mInst.ok(); }

  bool Prepare(int) override { return true; }

  bool Render(const double* const* in, double* const* out, int n, bool inPlace) override
  {
    if (inPlace)
    {
      // Copies input to output, skipping channels that already share a buffer, so the module then
      // renders the output buffers into themselves.
      for (int c = 0; c < std::min(mNumIn, mNumOut); ++c)
        if (in[c] != out[c]) std::memcpy(out[c], in[c], sizeof(double) * static_cast<size_t>(n));
    }
    {
      RtWatchScope watch;
      // Unlike RtasInstance, the double buffers go straight to the module, and Prepare sets no
      // frame limit.
      mInst.Render(inPlace ? out : const_cast<double* const*>(in), out, n);
    }
    for (int c = 0; c < mNumOut; ++c) CountSubnormals(out[c], n);
    return true;
  }

  // The host value alone does not reach the plug-in here, so the new value
  // also travels in a state load, as a host restoring automation would send it.
  bool SetParam(int idx, double fraction) override
  {
    const double f = std::clamp(fraction, 0.0, 1.0);
    if (mInst.Parameters()->SetParameterNormalizedValue(std::to_string(idx + 1).c_str(), f) != AAX_SUCCESS)
      return false;
    // Until LearnRanges has filled mMin, only the normalized value is set.
    if (mTarget.mMin.size() != kNumParams) return true; // ranges still being learnt
    std::vector<unsigned char> record;
    if (!Save(&record)) return false;
    std::vector<double> values = StateValues(record);
    // The fraction maps linearly into the learnt range: with min 20 and max 20000, 0.5 gives 20 +
    // 0.5 × 19980 = 10010.
    values[static_cast<size_t>(idx)] = mTarget.mMin[idx] + f * (mTarget.mMax[idx] - mTarget.mMin[idx]);
    std::vector<unsigned char> next = MakeRecord(StateBytes(values));
    return Load(next) == AAX_SUCCESS;
  }

  bool Automate(int idx, double value) override
  {
    // Unlike SetParam, the value is passed unclamped and no state record follows.
    return mInst.Parameters()->SetParameterNormalizedValue(std::to_string(idx + 1).c_str(), value) == AAX_SUCCESS;
  }

  HostWindow* OpenEditor() override
  {
    // Any earlier editor is closed first, so reopening replaces it.
    CloseEditor();
    mGUI = aax_host::CreateGUI(mEffect);
    mWindow = HostWindow{};
    mWindow.mMagic = kHostWindowMagic;
    if (!mGUI || mGUI->Initialize(mInst.Parameters()) != AAX_SUCCESS ||
        mGUI->SetViewContainer(&mWindow) != AAX_SUCCESS || !mWindow.mEditor)
      return nullptr;
    return &mWindow;
  }

  void CloseEditor() override
  {
    if (mGUI) mGUI->SetViewContainer(nullptr);
    mGUI.reset();
  }

  bool Save(std::vector<unsigned char>* record) override
  {
    aax_host::ChunkRecord rec;
    if (aax_host::SaveChunk(mInst.Parameters(), mID, &rec) != AAX_SUCCESS) return false;
    *record = std::move(rec.bytes);
    return true;
  }

  int32_t Load(std::vector<unsigned char>& record) override
  {
    AAX_SPlugInChunk view{record.data(), static_cast<uint32_t>(record.size())};
    return mInst.Parameters()->SetChunk(mID, &view);
  }

  int32_t Compare(std::vector<unsigned char>& record, bool* equal) override
  {
    AAX_SPlugInChunk view{record.data(), static_cast<uint32_t>(record.size())};
    // The current *equal is passed in, and the module's answer is written back as a bool.
    AAX_CBoolean eq = *equal;
    const int32_t r = mInst.Parameters()->CompareActiveChunk(&view, &eq);
    *equal = eq != 0;
    return r;
  }

  std::vector<unsigned char> MakeRecord(const std::vector<unsigned char>& state) const override
  {
    // The size field counts only the data, so SizeFieldExtra is 0.
    return Record(state, mID, static_cast<int32_t>(state.size()));
  }

  int32_t SizeFieldExtra() const override { return 0; }

private:
  aax_host::AaxInstance mInst;
  const Target& mTarget;
  const aax_host::Effect& mEffect;
  AAX_CTypeID mID = 0;
  HostWindow mWindow{};
  std::unique_ptr<AAX_IEffectGUI> mGUI; // goes before the parameter object it shows
};

class AaxTarget final : public Target
{
public:
  AaxTarget(std::unique_ptr<aax_host::AaxModule> m, aax_host::Registration reg)
    : mModule(std::move(m)), mReg(std::move(reg))
  {}
  const char* Name() const override { return "AAX"; }
  int NumConfigs() const override
  {
    // Only the first effect is used; its components are the configurations.
    return mReg.effects.empty() ? 0 : static_cast<int>(mReg.effects[0].components.size());
  }
  std::unique_ptr<Instance> Create(int config, double sampleRate) override
  {
    if (config < 0 || config >= NumConfigs()) return nullptr;
    const aax_host::Effect& effect = mReg.effects[0];
    auto inst =
      std::make_unique<AaxInstance>(effect, effect.components[static_cast<size_t>(config)], sampleRate, *this);
    // Instances whose construction failed are dropped.
    if (!inst->ok()) return nullptr;
    return inst;
  }

private:
  std::unique_ptr<aax_host::AaxModule> mModule;
  aax_host::Registration mReg;
};

} // namespace

std::vector<double> StateValues(const std::vector<unsigned char>& record)
{
  // Parameters past the record's end stay NaN: a record of 56 + 40 bytes yields five values and
  // seven NaNs.
  std::vector<double> v(kNumParams, std::numeric_limits<double>::quiet_NaN());
  for (size_t i = 0; i < v.size(); ++i)
  {
    const size_t at = kHeaderBytes + 8 * i;
    if (at + 8 <= record.size()) std::memcpy(&v[i], record.data() + at, 8);
  }
  return v;
}

std::vector<unsigned char> StateBytes(const std::vector<double>& values)
{
  std::vector<unsigned char> b(values.size() * 8);
  for (size_t i = 0; i < values.size(); ++i) std::memcpy(b.data() + 8 * i, &values[i], 8);
  return b;
}

void Target::LearnRanges()
{
  // Ranges come from configuration 0 at 48 kHz; if no instance can be made, mMin stays empty and
  // main reports the module as having nothing to check.
  auto inst = Create(0, 48000.0);
  if (!inst) return;
  std::vector<double> lo(kNumParams), hi(kNumParams);
  std::vector<unsigned char> record;
  for (int side = 0; side < 2; ++side)
  {
    // Side 0 loads every value at -1e300 and side 1 at 1e300; the values Save returns afterwards
    // are taken as each parameter's clamped minimum or maximum.
    std::vector<unsigned char> r = inst->MakeRecord(StateBytes(std::vector<double>(kNumParams, side ? 1e300 : -1e300)));
    inst->Load(r);
    inst->Save(&record);
    (side ? hi : lo) = StateValues(record);
  }
  mMin = lo;
  mMax = hi;
}

std::unique_ptr<Target> LoadRtas(const std::string& path, std::string* error)
{
  auto m = rtas_host::RtasModule::Load(path, rtas_host::RtasModule::OpenMode::kHandOver, error);
  if (!m) return nullptr;
  auto t = std::make_unique<RtasTarget>(std::move(m));
  t->LearnRanges();
  return t;
}

std::unique_ptr<Target> LoadAax(const std::string& path, std::string* error)
{
  auto m = aax_host::AaxModule::Load(path, error);
  if (!m) return nullptr;
  aax_host::Registration reg = m->Register();
  // A successful registration with no effects is refused as well, with its result code in the
  // message.
  if (reg.result != AAX_SUCCESS || reg.effects.empty())
  {
    *error = "registration failed: " + std::to_string(reg.result);
    return nullptr;
  }
  auto t = std::make_unique<AaxTarget>(std::move(m), std::move(reg));
  t->LearnRanges();
  return t;
}

} // namespace validator
