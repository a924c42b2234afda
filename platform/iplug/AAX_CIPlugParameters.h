#pragma once
// The framework's AAX parameter object: what the AAX host holds of a plug-in
// instance. It answers the host's chunk requests with the plug-in state,
// mirrors the parameters as host parameters "1", "2", … and renders audio
// for the component's processing procedure.

#include "../aax_sdk/AAX_CEffectParameters.h"
#include "../aax_sdk/AAX_IEffectDescriptor.h"

class IPlugBase;

// Context fields of a component described by the framework.
enum EAAXPlugField : AAX_CFieldIndex
{
  kAAXFieldAudioIn = 0,
  kAAXFieldAudioOut = 1,
  kAAXFieldBufferLength = 2,
  kAAXFieldInputMIDI = 4,
  kAAXFieldGlobalMIDI = 5,
  kAAXFieldTransport = 6,
  kAAXFieldPlugin = 7, // 8 bytes: the AAX_CIPlugParameters* that renders
  kAAXFieldMeters = 8,
};

constexpr int kAAXMaxAuxOutputStems = 16;

// Setup record of one component, filled with the framework's defaults.
struct AAX_SIPlugSetupInfo
{
  AAX_SIPlugSetupInfo();

  bool mNeedsGlobalMIDI = false;
  const char* mGlobalMIDINodeName = "GlobalMIDI";
  uint32_t mGlobalMIDIEventMask = 0xffff;
  bool mNeedsInputMIDI = false;
  const char* mInputMIDINodeName = "InputMIDI";
  uint32_t mInputMIDIChannelMask = 0xffff;
  bool mNeedsTransport = false;
  const char* mTransportMIDINodeName = "Transport";
  int32_t mNumMeters = 0;
  const AAX_CTypeID* mMeterIDs = nullptr;
  int32_t mNumAuxOutputStems = 0;
  const char* mAuxOutputStemNames[kAAXMaxAuxOutputStems] = {};
  uint32_t mAuxOutputStemFormats[kAAXMaxAuxOutputStems];
  uint32_t mInputStemFormat = AAX_eStemFormat_Mono;
  uint32_t mOutputStemFormat = AAX_eStemFormat_Mono;
  bool mWantsProperty151 = false;
  bool mCanBypass = true;
  AAX_CTypeID mManufacturerID = AAX_ID_None;
  AAX_CTypeID mProductID = AAX_ID_None;
  AAX_CTypeID mPluginID = AAX_ID_None;
  AAX_CTypeID mAudioSuiteID = AAX_ID_None;
  AAX_CPropertyValue mProperty56 = 0;
};

class AAX_CIPlugParameters : public AAX_CEffectParameters
{
public:
  explicit AAX_CIPlugParameters(IPlugBase* pPlug) : mPlug(pPlug) {}

  // Registration thread: adds one component built from the setup record to
  // the effect; returns the OR of every step's result but property 151's.
  static AAX_Result StaticDescribe(AAX_IEffectDescriptor* effectDescriptor, const AAX_SIPlugSetupInfo& setupInfo);
  // The component's native processing procedure, on the host's audio thread.
  static void StaticRenderAudio(void* const* contextsBegin, void* const* contextsEnd);

  // Host chunk requests, on the host's threads. The one chunk has the
  // plug-in's unique id and holds the plug-in state at offset 56.
  AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const override;
  AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) override;
  AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) override;
  AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
  AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) override;

  // Audio thread, from StaticRenderAudio: one block through the plug-in
  // under its mutex.
  void RenderAudio(double* const* inputs, double* const* outputs, int32_t nFrames);

  IPlugBase* GetPlug() const { return mPlug; }

protected:
  // Host automation, any thread: parameter "i + 1" takes the normalised value
  // under the plug-in mutex, the effect and the editor follow. A value the
  // parameter already stands for changes nothing, so the values a chunk load
  // reports back to the host stay exactly as loaded.
  void UpdateParameterNormalizedValue(const char* paramID, double value) override;
  // The plug-in, under its mutex: stores the host's copy of a parameter the
  // effect already follows, without applying it again.
  void SetHostValueFromPlug(const char* paramID, double value);

public:
  int NumInputs() const { return mNumIn; }
  int NumOutputs() const { return mNumOut; }

protected:
  // Takes the channel counts and sample rate from the controller, registers
  // the host parameters and hands the host this object for field 7.
  AAX_Result EffectInit() override;

private:
  AAX_CTypeID PlugID() const;

  IPlugBase* mPlug;
  bool mEchoFromPlug = false; // under the plug-in mutex
  int mNumIn = 0, mNumOut = 0;
};
