/*
 * Bridges an AAX host to the framework's plug-in. StaticDescribe registers one component whose
 * context fields are numbered by EAAXPlugField. EffectInit then posts this object's address into
 * field 7, and StaticRenderAudio copies it back out of each context to call RenderAudio. Chunks
 * carry the serialized state after a fixed header whose size word is little-endian. Automation
 * flows both ways through host parameters named by one-based decimal index; mEchoFromPlug keeps a
 * value the plug-in reports from being applied to it again.
 */
#include "AAX_CIPlugParameters.h"

#include "IGraphics.h"
#include "IPlugBase.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Assembles the bytes in little-endian order whatever the machine's own order: 10 00 00 00 gives
// 16, and FF FF FF FF gives -1 through the signed cast.
int32_t ReadLE32(const unsigned char* p)
{
  return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// The inverse of ReadLE32: byte i takes bits 8i to 8i + 7 of the value.
void WriteLE32(unsigned char* p, int32_t v)
{
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Bytes of data the record really holds after its header, or -1 when even
// the header is not all there.
int64_t DataBytes(const AAX_SPlugInChunk& chunk)
{
  // For example, a record of header size plus 100 bytes gives 100.
  if (!chunk.fRecord || chunk.fByteCount < kAAX_ChunkHeaderBytes) return -1;
  return int64_t(chunk.fByteCount) - kAAX_ChunkHeaderBytes;
}

} // namespace

AAX_SIPlugSetupInfo::AAX_SIPlugSetupInfo()
{
  // Every aux stem starts as mono, so a stem count raised without setting formats still gives each
  // stem a format.
  std::fill(std::begin(mAuxOutputStemFormats), std::end(mAuxOutputStemFormats), uint32_t(AAX_eStemFormat_Mono));
}

AAX_Result AAX_CIPlugParameters::StaticDescribe(AAX_IEffectDescriptor* effectDescriptor,
                                                const AAX_SIPlugSetupInfo& setup)
{
  if (!effectDescriptor) return AAX_ERROR_NULL_OBJECT;
  AAX_IComponentDescriptor* comp = effectDescriptor->NewComponentDescriptor();
  if (!comp) return AAX_ERROR_NULL_OBJECT;

  // Fields the component does not use still get a few bytes, so every
  // field number up to 8 exists in the context.
  AAX_Result err = AAX_SUCCESS;
  // A failing step does not stop the later ones; its code is ORed into the returned result.
  err |= setup.mNeedsGlobalMIDI ? comp->AddMIDINode(kAAXFieldGlobalMIDI, AAX_eMIDINodeType_Global,
                                                    setup.mGlobalMIDINodeName, setup.mGlobalMIDIEventMask)
                                : comp->AddPrivateData(kAAXFieldGlobalMIDI, 4);
  err |= setup.mNeedsInputMIDI ? comp->AddMIDINode(kAAXFieldInputMIDI, AAX_eMIDINodeType_LocalInput,
                                                   setup.mInputMIDINodeName, setup.mInputMIDIChannelMask)
                               : comp->AddPrivateData(kAAXFieldInputMIDI, 4);
  err |= setup.mNeedsTransport ? comp->AddMIDINode(kAAXFieldTransport, AAX_eMIDINodeType_Transport, "Transport", 0xffff)
                               : comp->AddPrivateData(kAAXFieldTransport, 4);
  err |= comp->AddAudioIn(kAAXFieldAudioIn);
  err |= comp->AddAudioOut(kAAXFieldAudioOut);
  err |= comp->AddAudioBufferLength(kAAXFieldBufferLength);
  // Meters need both a positive count and an id array; otherwise field 8 is padded with 4 bytes.
  err |= setup.mNumMeters > 0 && setup.mMeterIDs
           ? comp->AddMeters(kAAXFieldMeters, setup.mMeterIDs, static_cast<uint32_t>(setup.mNumMeters))
           : comp->AddPrivateData(kAAXFieldMeters, 4);
  // A count above 16 is cut to 16 so the loop stays inside the setup arrays; a negative count adds
  // no stem.
  const int nAux = std::clamp(setup.mNumAuxOutputStems, 0, kAAXMaxAuxOutputStems);
  for (int i = 0; i < nAux; ++i)
    err |= comp->AddAuxOutputStem(setup.mAuxOutputStemFormats[i], setup.mAuxOutputStemNames[i]);
  // 8 bytes holds the object pointer that EffectInit posts and StaticRenderAudio reads back.
  err |= comp->AddPrivateData(kAAXFieldPlugin, 8);

  AAX_IPropertyMap* props = comp->NewPropertyMap();
  if (setup.mWantsProperty151) props->AddProperty(AAX_eProperty_151, 1);
  err |= props->AddProperty(AAX_eProperty_56, setup.mProperty56);
  err |= props->AddProperty(AAX_eProperty_InputStemFormat, static_cast<AAX_CPropertyValue>(setup.mInputStemFormat));
  err |= props->AddProperty(AAX_eProperty_OutputStemFormat, static_cast<AAX_CPropertyValue>(setup.mOutputStemFormat));
  err |= props->AddProperty(AAX_eProperty_CanBypass, setup.mCanBypass ? 1 : 0);
  err |= props->AddProperty(AAX_eProperty_ManufacturerID, static_cast<AAX_CPropertyValue>(setup.mManufacturerID));
  err |= props->AddProperty(AAX_eProperty_ProductID, static_cast<AAX_CPropertyValue>(setup.mProductID));
  err |= props->AddProperty(AAX_eProperty_PlugInID_Native, static_cast<AAX_CPropertyValue>(setup.mPluginID));
  // The AudioSuite id is registered only when the setup names one.
  if (setup.mAudioSuiteID != AAX_ID_None)
    err |= props->AddProperty(AAX_eProperty_PlugInID_AudioSuite, static_cast<AAX_CPropertyValue>(setup.mAudioSuiteID));

  err |= comp->AddProcessProc_Native(StaticRenderAudio, props);
  err |= effectDescriptor->AddComponent(comp);
  return err;
}

void AAX_CIPlugParameters::StaticRenderAudio(void* const* contextsBegin, void* const* contextsEnd)
{
  // A null begin means no contexts. Otherwise each context up to end is an array of field pointers
  // indexed by EAAXPlugField.
  if (!contextsBegin) return;
  for (void* const* it = contextsBegin; it != contextsEnd; ++it)
  {
    void* const* fields = static_cast<void* const*>(*it);
    // A context without plug-in or length field pointers is skipped; a plug-in field that exists
    // but is still zero is caught by the null check below.
    if (!fields || !fields[kAAXFieldPlugin] || !fields[kAAXFieldBufferLength]) continue;
    AAX_CIPlugParameters* plug;
    // memcpy copies the pointer bytes out of the private field without assuming their alignment.
    std::memcpy(&plug, fields[kAAXFieldPlugin], sizeof plug);
    if (!plug) continue;
    // Audio in or out may be null; RenderAudio then passes zero channels for that side.
    plug->RenderAudio(static_cast<double* const*>(fields[kAAXFieldAudioIn]),
                      static_cast<double* const*>(fields[kAAXFieldAudioOut]),
                      *static_cast<const int32_t*>(fields[kAAXFieldBufferLength]));
  }
}

void AAX_CIPlugParameters::RenderAudio(double* const* inputs, double* const* outputs, int32_t nFrames)
{
  // ProcessBuffers takes non-const arrays; the channel counts are the ones EffectInit set.
  mPlug->ProcessBuffers(const_cast<double**>(inputs), inputs ? mNumIn : 0, const_cast<double**>(outputs),
                        outputs ? mNumOut : 0, nFrames);
}

AAX_Result AAX_CIPlugParameters::EffectInit()
{
  AAX_IController* controller = Controller();
  uint32_t inFormat = AAX_eStemFormat_None, outFormat = AAX_eStemFormat_None;
  double sampleRate = 0.0;
  // The three results are ORed and checked once, so any failure returns before the channel counts
  // or the rate change.
  AAX_Result err = controller->GetInputStemFormat(&inFormat);
  err |= controller->GetOutputStemFormat(&outFormat);
  err |= controller->GetSampleRate(&sampleRate);
  if (err != AAX_SUCCESS) return err;
  // Limited to 0 to 2 channels, so a six-channel stem counts as 2.
  mNumIn = std::clamp(AAX_STEM_FORMAT_CHANNEL_COUNT(inFormat), 0, 2);
  mNumOut = std::clamp(AAX_STEM_FORMAT_CHANNEL_COUNT(outFormat), 0, 2);
  // A rate of zero or below leaves the plug-in's rate as it was.
  if (sampleRate > 0.0) mPlug->SetSampleRate(sampleRate);

  // Host parameter ids are "1", "2", … for index 0, 1, …, each starting at the plug-in's current
  // normalised value; UpdateParameterNormalizedValue parses them back.
  for (int i = 0; i < mPlug->NParams(); ++i) AddParameter(std::to_string(i + 1), mPlug->GetParam(i)->GetNormalized());

  // The payload is the pointer value itself, sizeof self bytes, matching the 8 bytes field 7
  // reserves.
  AAX_CIPlugParameters* self = this;
  return controller->PostPacket(kAAXFieldPlugin, &self, sizeof self);
}

AAX_CTypeID AAX_CIPlugParameters::PlugID() const { return static_cast<AAX_CTypeID>(mPlug->GetUniqueID()); }

AAX_Result AAX_CIPlugParameters::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const
{
  if (!chunkID) return AAX_ERROR_NULL_OBJECT;
  // Only index 0 exists; any other index gets id 0 and an error.
  if (index != 0)
  {
    *chunkID = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
  }
  *chunkID = PlugID();
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::GetChunkSize(AAX_CTypeID chunkID, uint32_t* size)
{
  if (!size) return AAX_ERROR_NULL_OBJECT;
  if (chunkID != PlugID())
  {
    *size = 0;
    return AAX_ERROR_INVALID_CHUNK_ID;
  }
  // The size comes from a fresh serialization; GetChunk serializes again and refuses a record
  // smaller than that new state.
  ByteChunk state;
  if (mPlug->SerializeState(&state)) *size = static_cast<uint32_t>(state.Size());
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk)
{
  if (chunkID != PlugID()) return AAX_ERROR_INVALID_CHUNK_ID;
  ByteChunk state;
  if (!mPlug->SerializeState(&state)) return AAX_ERROR_INVALID_CHUNK_ID;
  // A record too small for the state is refused rather than overrun.
  if (!chunk || DataBytes(*chunk) < state.Size()) return AAX_ERROR_INVALID_CHUNK_ID;
  // Only the size word and the data are written; the header's other bytes stay as the host gave
  // them.
  WriteLE32(chunk->fRecord + kAAX_ChunkSizeOffset, state.Size());
  std::memcpy(chunk->fRecord + kAAX_ChunkHeaderBytes, state.GetBytes(), static_cast<size_t>(state.Size()));
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk)
{
  if (chunkID != PlugID()) return AAX_ERROR_INVALID_CHUNK_ID;
  // The size field comes from the host's store: a negative size, or more
  // data than the record carries, is refused and nothing changes.
  const int64_t available = chunk ? DataBytes(*chunk) : -1;
  if (available < 0) return AAX_ERROR_INVALID_CHUNK_ID;
  // Read as signed, so a size word with its top bit set, such as FF FF FF FF giving -1, is refused
  // below.
  const int32_t size = ReadLE32(chunk->fRecord + kAAX_ChunkSizeOffset);
  if (size < 0 || size > available) return AAX_ERROR_INVALID_CHUNK_ID;

  ByteChunk state;
  // Only size bytes are taken: a size of 40 in a record holding 100 data bytes loads 40, and the
  // rest is ignored.
  state.PutBytes(chunk->fRecord + kAAX_ChunkHeaderBytes, size);
  // Held until the host's values and the editor have read the loaded state,
  // so a knob moved on another thread cannot change it half way.
  IPlugBase::IMutexLock lock(mPlug);
  mPlug->UnserializeState(&state, 0); // short data still applies what it holds
  // Still under the lock, so the values reported to the host are the ones just loaded.
  for (int i = 0; i < mPlug->NParams(); ++i)
    SetParameterNormalizedValue(std::to_string(i + 1).c_str(), mPlug->GetParam(i)->GetNormalized());
  // Controls are redrawn and the compare state marked only after every parameter has its new
  // value.
  mPlug->RedrawParamControls();
  mPlug->DirtyPTCompareState();
  return AAX_SUCCESS;
}

AAX_Result AAX_CIPlugParameters::CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual)
{
  if (!isEqual) return AAX_ERROR_NULL_OBJECT;
  // The id word must be present before it is read, so the record needs at least 4 bytes past the
  // id offset.
  if (!chunk || !chunk->fRecord || chunk->fByteCount < kAAX_ChunkIDOffset + 4) return AAX_ERROR_INVALID_CHUNK_ID;
  const auto id = static_cast<AAX_CTypeID>(ReadLE32(chunk->fRecord + kAAX_ChunkIDOffset));
  if (id != PlugID())
  {
    *isEqual = true; // not ours: nothing to tell apart
    return AAX_SUCCESS;
  }
  // Comparing reads every parameter's stored value; a record that does not
  // hold them all, or says it does not, is refused.
  const int64_t needed = int64_t(mPlug->NParams()) * int64_t(sizeof(double));
  if (DataBytes(*chunk) < needed || ReadLE32(chunk->fRecord + kAAX_ChunkSizeOffset) < needed)
    return AAX_ERROR_INVALID_CHUNK_ID;
  *isEqual = mPlug->CompareState(chunk->fRecord + kAAX_ChunkHeaderBytes, 0);
  return AAX_SUCCESS;
}

void AAX_CIPlugParameters::UpdateParameterNormalizedValue(const char* paramID, double value)
{
  char* end = nullptr;
  // The host id is parsed as base 10: "12" gives index 11, while "", "3x", "0" or a number above
  // NParams() is ignored.
  const long number = std::strtol(paramID, &end, 10);
  if (end == paramID || *end != '\0' || number < 1 || number > mPlug->NParams()) return;
  const int idx = static_cast<int>(number - 1);

  IPlugBase::IMutexLock lock(mPlug);
  IParam* param = mPlug->GetParam(idx);
  // Checked under the lock: a call arriving while mEchoFromPlug is set returns here, so a value
  // the plug-in reported itself is not applied a second time.
  if (mEchoFromPlug || param->GetNormalized() == value) return;
  param->SetNormalized(value);
  // The effect is told only after the new value is stored, and the editor only when one exists.
  mPlug->OnParamChange(idx);
  if (IGraphics* gui = mPlug->GetGUI()) gui->SetParameterFromPlug(idx, value, true);
}

void AAX_CIPlugParameters::SetHostValueFromPlug(const char* paramID, double value)
{
  IPlugBase::IMutexLock lock(mPlug);
  // The flag is raised only around the host call and under the mutex, so automation from other
  // threads, which takes the same mutex first, never finds it set.
  mEchoFromPlug = true;
  SetParameterNormalizedValue(paramID, value);
  mEchoFromPlug = false;
}
