/*
 * Implements the plug-in core that the host adapters call into: channel configurations, parameter
 * storage, state and presets, the editor, and the audio path. Audio enters through
 * ProcessFloatBuffers or ProcessBuffers. ProcessBuffers puts scratch buffers in place of missing
 * channels and calls ProcessDoubleReplacing under the plug-in mutex. Parameter, state and preset
 * calls take the same mutex, so they land between blocks. EnsureScratch grows the scratch buffers
 * off the audio thread, called from the constructor and SetBlockSize, and swaps them in under the
 * mutex. Presets hold serialised state chunks, which RestorePreset reads back through
 * UnserializeState.
 */
#include "IPlugBase.h"

#include "Denormals.h"
#include "../graphics/IGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Scratch size made at construction, before any block size is known. EnsureScratch only ever grows
// it.
constexpr int kDefaultScratchFrames = 1024;
// Longer blocks go through the scratch buffers in pieces, so a block size
// from a settings file or a host never sizes them beyond this.
constexpr int kMaxScratchFrames = 8192;
} // namespace

std::vector<ChannelIO> ParseChannelIOStr(const char* channelIOStr)
{
  // From the start and after every blank, read "%d-%d"; what does not read
  // as a pair is skipped. (A run of blanks reads the pair after it again.)
  std::vector<ChannelIO> ios;
  // A null text gives an empty list, because the loop never runs.
  for (const char* pos = channelIOStr; pos;)
  {
    ChannelIO io;
    // Only a full pair is kept. For "1-1 x 2-2", the "x" is skipped and the list is {1,1},{2,2}.
    if (std::sscanf(pos, "%d-%d", &io.mIn, &io.mOut) == 2) ios.push_back(io);
    pos = std::strchr(pos, ' ');
    if (pos) ++pos;
  }
  return ios;
}

// Negative counts give zero parameters or presets, and null names become empty strings.
IPlugBase::IPlugBase(IPlugInstanceInfo /*instanceInfo*/, int nParams, const char* channelIOStr, int nPresets,
                     const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
                     int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
                     int plugScChans)
  : mParams(static_cast<size_t>(std::max(nParams, 0))), mPresets(static_cast<size_t>(std::max(nPresets, 0))),
    mChannelIO(ParseChannelIOStr(channelIOStr)), mEffectName(effectName ? effectName : ""),
    mProductName(productName ? productName : ""), mMfrName(mfrName ? mfrName : ""), mVersion(vendorVersion),
    mUniqueID(uniqueID), mMfrID(mfrID), mLatency(latency), mDoesMIDI(plugDoesMidi), mStateChunks(plugDoesChunks),
    mIsInst(plugIsInst), mScChans(plugScChans)
{
  // The widest input and output over all configurations size the scratch buffers and the default
  // pass-through. With no configuration, both stay 0.
  for (const ChannelIO& io : mChannelIO)
  {
    mMaxNIn = std::max(mMaxNIn, io.mIn);
    mMaxNOut = std::max(mMaxNOut, io.mOut);
  }
  // Gives the audio path buffers before any block size arrives.
  EnsureScratch(kDefaultScratchFrames);
}

// The attached editor is owned here and freed with the plug-in.
IPlugBase::~IPlugBase() { delete mGraphics; }

void IPlugBase::ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames)
{
  // Copies only the channels both sides have. With at most 1 input and 2 outputs, only channel 0
  // is copied and output 1 is left as it was. In-place channels are skipped.
  for (int c = 0; c < std::min(mMaxNIn, mMaxNOut); ++c)
    if (inputs[c] != outputs[c] && nFrames > 0)
      std::memcpy(outputs[c], inputs[c], sizeof(double) * static_cast<size_t>(nFrames));
}

void IPlugBase::ProcessMidiMsg(IMidiMsg* pMsg) { SendMidiMsg(pMsg); }

void IPlugBase::SetBlockSize(int blockSize)
{
  // The exchange makes a repeated call with the same size return without touching the scratch.
  if (mBlockSize.exchange(blockSize, std::memory_order_relaxed) == blockSize) return;
  EnsureScratch(blockSize);
}

void IPlugBase::EnsureScratch(int nFrames)
{
  // A block size of 16384 asks for only 8192 frames; ProcessBuffers then splits longer blocks into
  // pieces. Zero or negative sizes return at the next check.
  nFrames = std::min(nFrames, kMaxScratchFrames);
  if (nFrames <= mScratchFrames.load(std::memory_order_relaxed)) return;
  // Made before the mutex is taken and swapped in under it, so the audio
  // thread never waits on an allocation; the old buffers are freed after the
  // mutex is released.
  const size_t in = static_cast<size_t>(std::max(mMaxNIn, 2));
  // At least two channels each, because ProcessBuffers always indexes scratch channels 0 and 1.
  const size_t out = static_cast<size_t>(std::max(mMaxNOut, 2));
  // Channels lie back to back, nFrames apiece, so channel c starts at c * nFrames.
  std::vector<double> scratchIn(in * static_cast<size_t>(nFrames), 0.0);
  std::vector<double> scratchOut(out * static_cast<size_t>(nFrames), 0.0);
  IMutexLock lock(this);
  if (nFrames <= mScratchFrames.load(std::memory_order_relaxed)) return; // another thread was first
  // After the swap, the locals hold the old buffers. They are freed at return, after the lock
  // (declared later) has been released.
  mScratchIn.swap(scratchIn);
  mScratchOut.swap(scratchOut);
  // Stored last, so a block reading the frame count under the mutex sees buffers at least that
  // large.
  mScratchFrames.store(nFrames, std::memory_order_relaxed);
}

void IPlugBase::ProcessFloatBuffers(const float* const* inputs, int nInputs, float* const* outputs, int nOutputs,
                                    int nFrames, double* scratchIn, double* scratchOut, int maxFrames)
{
  // At most two channels are converted, matching the caller's two-channel scratch layout.
  nInputs = std::clamp(nInputs, 0, 2);
  nOutputs = std::clamp(nOutputs, 0, 2);
  for (int done = 0; done < nFrames;)
  {
    // With nFrames 5000 and maxFrames 2048, the pieces are 2048, 2048 and 904.
    const int n = std::min(nFrames - done, maxFrames);
    double* in[2] = {nullptr, nullptr};
    double* out[2] = {nullptr, nullptr};
    for (int c = 0; c < 2; ++c)
    {
      // Null or unconnected channels stay null here. ProcessBuffers then feeds silence or writes
      // to its own scratch.
      if (c < nInputs && inputs[c])
      {
        in[c] = scratchIn + static_cast<size_t>(c) * maxFrames;
        std::copy(inputs[c] + done, inputs[c] + done + n, in[c]);
      }
      if (c < nOutputs && outputs[c]) out[c] = scratchOut + static_cast<size_t>(c) * maxFrames;
    }
    ProcessBuffers(in, nInputs, out, nOutputs, n);
    for (int c = 0; c < nOutputs; ++c)
      if (out[c]) std::transform(out[c], out[c] + n, outputs[c] + done, [](double v) { return static_cast<float>(v); });
    done += n;
  }
}

void IPlugBase::ProcessBuffers(double** inputs, int nInputs, double** outputs, int nOutputs, int nFrames)
{
  // Zero or negative frame counts return before the mutex is taken.
  if (nFrames <= 0) return;
  nInputs = std::clamp(nInputs, 0, 2);
  nOutputs = std::clamp(nOutputs, 0, 2);

  // Holding the mutex for the whole block keeps parameter and state changes between blocks and
  // stops the scratch being swapped mid-block.
  IMutexLock lock(this);
  ScopedFlushDenormals noDenormals;

  // Blocks longer than the scratch buffers go through in pieces; the effect
  // has no block-size dependence, so the result is the same.
  for (int done = 0; done < nFrames;)
  {
    // Stable for the whole block, because EnsureScratch changes it only under the mutex held here.
    const int scratchFrames = mScratchFrames.load(std::memory_order_relaxed);
    const int n = std::min(nFrames - done, scratchFrames);
    double* in[2];
    double* out[2];
    for (int c = 0; c < 2; ++c)
    {
      double* scratchIn = mScratchIn.data() + static_cast<size_t>(c) * scratchFrames;
      if (c < nInputs && inputs[c])
        in[c] = inputs[c] + done;
      else
      {
        // Cleared on every piece, so an unconnected input is always silent.
        std::fill(scratchIn, scratchIn + n, 0.0);
        in[c] = scratchIn;
      }
      // Unconnected outputs go to scratch that the host never reads.
      out[c] =
        (c < nOutputs && outputs[c]) ? outputs[c] + done : mScratchOut.data() + static_cast<size_t>(c) * scratchFrames;
    }
    // Read per piece without the mutex, so a bypass change from another thread can take effect
    // mid-block.
    if (mBypassed)
    {
      // memmove, because the host may pass overlapping input and output memory.
      for (int c = 0; c < nOutputs; ++c)
        if (out[c] != in[c]) std::memmove(out[c], in[c], sizeof(double) * static_cast<size_t>(n));
    }
    else
    {
      ProcessDoubleReplacing(in, out, n);
    }
    done += n;
  }
}

void IPlugBase::SetParameterFromGUI(int idx, double normalizedValue)
{
  // Set, tell the host, then notify the effect, all under one lock, so a block sees either all of
  // it or none.
  IMutexLock lock(this);
  IParam* param = GetParam(idx);
  // An index out of range does nothing.
  if (!param) return;
  param->SetNormalized(normalizedValue);
  InformHostOfParamChange(idx, normalizedValue);
  OnParamChange(idx);
}

void IPlugBase::OnParamReset()
{
  // Called after state loads, so the effect recomputes everything derived from parameters.
  for (int i = 0; i < NParams(); ++i) OnParamChange(i);
}

bool IPlugBase::SerializeParams(ByteChunk* pChunk)
{
  IMutexLock lock(this);
  bool savedOK = true;
  // Stops at the first value the chunk rejects and returns false. With no parameters, it returns
  // true and writes nothing.
  for (int i = 0; i < NParams() && savedOK; ++i)
  {
    const double v = mParams[i].Value();
    savedOK = pChunk->Put(&v) > 0;
  }
  return savedOK;
}

int IPlugBase::UnserializeParams(ByteChunk* pChunk, int startPos)
{
  IMutexLock lock(this);
  int pos = startPos;
  // Returns the position after the last value read, or a negative one when the chunk ran short.
  // OnParamReset runs either way.
  for (int i = 0; i < NParams() && pos >= 0; ++i)
  {
    IParam& param = mParams[i];
    double v = param.Value(); // a value whose bytes are missing keeps its current value
    pos = pChunk->Get(&v, pos);
    // With 3 parameters and bytes for 2, the third keeps its value and the result is negative.
    if (pos < 0) break;
    // NaN would pass the range clamp and reach the filters: load the default.
    param.Set(std::isnan(v) ? param.GetDefault() : v);
  }
  OnParamReset();
  return pos;
}

bool IPlugBase::CompareState(const unsigned char* incomingState, int startPos)
{
  bool isEqual = true;
  // startPos counts doubles, not bytes, so startPos 2 skips 16 bytes.
  const unsigned char* data = incomingState + static_cast<size_t>(startPos) * sizeof(double);
  for (int i = 0; i < NParams(); ++i, data += sizeof(double))
  {
    double stored;
    // memcpy, because the record need not be aligned for a double.
    std::memcpy(&stored, data, sizeof stored);
    // Compared after narrowing to float: 0.5 and 0.500004 match, while 0.5 and 0.50002 differ.
    const float diff = std::fabs(static_cast<float>(mParams[i].Value()) - static_cast<float>(stored));
    isEqual &= diff < 0.00001; // NaN makes the pair differ
  }
  return isEqual;
}

void IPlugBase::MakeDefaultPreset(const char* name, int nPresets)
{
  // Fills the first nPresets uninitialised slots with the current state, under the given name or
  // "Empty". Stops early once no free slot is left.
  for (int n = 0; n < nPresets; ++n)
  {
    auto it = std::find_if(mPresets.begin(), mPresets.end(), [](const IPreset& p) { return !p.mInitialized; });
    if (it == mPresets.end()) return;
    it->mInitialized = true;
    it->mName = name ? name : "Empty";
    it->mChunk.Clear();
    SerializeState(&it->mChunk);
  }
}

bool IPlugBase::RestorePreset(int idx)
{
  // An initialised preset is loaded. An empty slot is instead filled with the current state and
  // named from its one-based index: slot 0 becomes "user 1".
  if (idx < 0 || idx >= NPresets()) return false;
  IPreset& preset = mPresets[idx];
  bool restoredOK;
  if (preset.mInitialized)
  {
    // Only a positive end position counts as loaded, so a short chunk fails, and so does a state
    // with no parameters, which ends at 0.
    restoredOK = UnserializeState(&preset.mChunk, 0) > 0;
  }
  else
  {
    preset.mInitialized = true;
    preset.mName = "user " + std::to_string(idx + 1);
    preset.mChunk.Clear();
    restoredOK = SerializeState(&preset.mChunk);
  }
  // Only a successful restore moves the current index and tells the host and the editor.
  if (restoredOK)
  {
    mCurrentPresetIdx = idx;
    PresetsChangedByHost();
    RedrawParamControls();
  }
  return restoredOK;
}

void IPlugBase::AttachGraphics(IGraphics* pGraphics)
{
  // Ignores null and the editor already attached.
  if (!pGraphics || pGraphics == mGraphics) return;
  std::unique_ptr<IGraphics> owned(pGraphics); // ours from here, also when preparing it throws
  {
    IMutexLock lock(this);
    // The new editor gets every normalised value under the mutex, so it starts from one consistent
    // set.
    for (int i = 0; i < NParams(); ++i) pGraphics->SetParameterFromPlug(i, mParams[i].GetNormalized(), true);
    pGraphics->PrepDraw();
  }
  // The old editor is deleted only after the new one is prepared. If preparing throws, the old one
  // stays attached and owned frees the new one.
  delete mGraphics;
  mGraphics = owned.release();
}

void IPlugBase::RedrawParamControls()
{
  if (!mGraphics) return;
  // Pushes every value, not just the changed ones.
  for (int i = 0; i < NParams(); ++i) mGraphics->SetParameterFromPlug(i, mParams[i].GetNormalized(), true);
}

int IPlugBase::GetEffectVersion(bool decimal) const
{
  if (!decimal) return mVersion;
  // Major takes the upper 16 bits; minor and release take a byte each. 0x20A05 gives 2, 10 and 5,
  // and decimal 21005.
  const int major = (mVersion >> 16) & 0xFFFF, minor = (mVersion >> 8) & 0xFF, release = mVersion & 0xFF;
  return major * 10000 + minor * 100 + release;
}

std::string IPlugBase::GetEffectVersionStr() const
{
  char buf[32];
  // 0x20A05 prints as "v2.10.5".
  std::snprintf(buf, sizeof buf, "v%d.%d.%d", (mVersion >> 16) & 0xFFFF, (mVersion >> 8) & 0xFF, mVersion & 0xFF);
  return buf;
}
