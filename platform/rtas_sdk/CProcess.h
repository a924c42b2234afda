#pragma once
// Process side of the RTAS library: the host's chunk record, the control
// classes, and the process bases that a plug-in's process derives from.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The host's chunk record: a 56-byte header (size field at 0, chunk id at 20,
// both 32-bit little-endian) and the data behind it, seen through the buffer
// the host passed and that buffer's real length. Every accessor checks the
// length, so a record never leads outside the buffer.
class SFicPlugInChunk
{
public:
  static constexpr int32_t kHeaderSize = 56;
  static constexpr int32_t kSizeOffset = 0;
  static constexpr int32_t kChunkIDOffset = 20;

  SFicPlugInChunk(unsigned char* bytes, int32_t length) : mBytes(bytes), mLength(bytes && length > 0 ? length : 0) {}

  int32_t Length() const { return mLength; }
  bool Holds(int32_t offset, int32_t n) const { return offset >= 0 && n >= 0 && offset <= mLength - n; }

  // The size field; false when the record is too short to hold it.
  bool GetSize(int32_t* size) const;
  bool SetSize(int32_t size);
  bool GetChunkID(uint32_t* id) const;
  bool SetChunkID(uint32_t id);
  // The data behind the header and how many bytes of it really exist.
  unsigned char* Data() { return mLength > kHeaderSize ? mBytes + kHeaderSize : nullptr; }
  const unsigned char* Data() const { return mLength > kHeaderSize ? mBytes + kHeaderSize : nullptr; }
  int32_t DataLength() const { return mLength > kHeaderSize ? mLength - kHeaderSize : 0; }

private:
  unsigned char* mBytes;
  int32_t mLength;
};

// A host control: a 32-bit value the host stores, automates and shows.
class CPluginControl
{
public:
  virtual ~CPluginControl() = default;
  int32_t GetValue() const { return mValue.load(std::memory_order_relaxed); }
  void SetValue(int32_t v) { mValue.store(v, std::memory_order_relaxed); }

private:
  std::atomic<int32_t> mValue{0};
};

// A continuous control over [min, max], spread linearly over the whole
// 32-bit range.
class CPluginControl_Continuous : public CPluginControl
{
public:
  CPluginControl_Continuous(double minVal, double maxVal, double defaultVal);
  int32_t ConvertContinuousToControl(double v) const;
  double ConvertControlToContinuous(int32_t control) const;

private:
  double mMin, mMax;
};

// A discrete control over the integers [min, max]; the control value is the
// integer itself, limited to the range.
class CPluginControl_Discrete : public CPluginControl
{
public:
  CPluginControl_Discrete(int32_t minVal, int32_t maxVal, int32_t defaultVal);
  int32_t ConvertDiscreteToControl(int32_t v) const;
  int32_t ConvertControlToDiscrete(int32_t control) const;

private:
  int32_t mMin, mMax;
};

class CProcess
{
public:
  CProcess() = default;
  virtual ~CProcess() = default;
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;

  // The id the process carries as its type.
  uint32_t GetProcessType() const { return mProcessType; }
  void SetProcessType(uint32_t type) { mProcessType = type; }

  // Controls are numbered from 1 in the order they are added; the process
  // owns them. Set at construction, before the host sees the process.
  int32_t AddControl(std::unique_ptr<CPluginControl> control);
  CPluginControl* GetControl(int32_t index) const;
  int32_t GetNumControls() const { return static_cast<int32_t>(mControls.size()); }
  // Host or plug-in, any thread: stores the value, then tells the algorithm.
  int32_t SetControlValue(int32_t index, int32_t value);
  int32_t GetControlValue(int32_t index, int32_t* value) const;

  // Chunk interface, from ProTools' non-audio threads; the base holds no chunks.
  virtual int32_t GetNumChunks(int32_t* numChunks);
  virtual int32_t GetChunkID(int32_t index, uint32_t* chunkID);
  virtual int32_t GetChunkSize(uint32_t chunkID, int32_t* size);
  virtual int32_t GetChunk(uint32_t chunkID, SFicPlugInChunk* chunk);
  virtual int32_t SetChunk(uint32_t chunkID, SFicPlugInChunk* chunk);
  virtual int32_t CompareActiveChunk(SFicPlugInChunk* chunk, bool* isEqual);

  // Host, user-interface thread: a window to show the process's editor in,
  // or null to take it out. The base has no editor.
  virtual int32_t SetViewPort(void* window);

  // The host re-compares the stored chunk whenever this counter moves.
  void IncrementCompareStateChanges() { mCompareStateChanges.fetch_add(1, std::memory_order_relaxed); }
  int32_t GetCompareStateChanges() const { return mCompareStateChanges.load(std::memory_order_relaxed); }

protected:
  // Called after a control value changed.
  virtual void UpdateControlValueInAlgorithm(int32_t /*index*/) {}

private:
  uint32_t mProcessType = 0;
  std::vector<std::unique_ptr<CPluginControl>> mControls;
  std::atomic<int32_t> mCompareStateChanges{0};
};

// What the library holds of every effect process.
class CEffectProcess : public CProcess
{
public:
  // Set by the effect type that made the process, before the host sees it.
  void SetNumChannels(int32_t nIn, int32_t nOut)
  {
    mNumInputs = nIn;
    mNumOutputs = nOut;
  }
  int32_t GetNumInputs() const { return mNumInputs; }
  int32_t GetNumOutputs() const { return mNumOutputs; }
  // Host thread, outside rendering: the sample rate and longest block to come.
  virtual void Prepare(double /*sampleRate*/, int32_t /*maxFrames*/) {}

private:
  int32_t mNumInputs = 0, mNumOutputs = 0;
};

// A native (RTAS) effect process: renders single-precision blocks.
class CEffectProcessRTAS : public virtual CEffectProcess
{
public:
  // Host audio thread: one channel pointer per input and output.
  virtual void RenderAudio(float* const* inputs, float* const* outputs, int32_t nFrames) = 0;
};
