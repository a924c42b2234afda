/*
 * Describes the plug-in's AAX effect to the host and supplies the two creation procedures the host
 * calls later. DescribeAaxEffectWith splits the line-feed separated names into descriptor and
 * package names. It registers one component per channel-I/O pair, with stem formats mapped from
 * the channel counts, then adds both procedures. Result codes are OR-ed together, and the effect
 * joins the collection only when all succeeded. Manufacturer names and the package version are set
 * either way.
 */
#include "TarnvelAAX.h"

#include "AAX_CEffectGUI_IPLUG.h"
#include "AAX_CIPlugParameters.h"
#include "Tarnvel.h"

#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace {

// Calls add for each line-feed separated token; an empty token ends the walk.
template <typename Add>
void ForEachNameToken(const char* text, Add add)
{
  std::string token; // the token buffer; released on every way out
  for (const char* p = text; p;)
  {
    const char* lf = std::strchr(p, '\n');
    // Without a further line feed, the rest of the string is the last token.
    token.assign(p, lf ? static_cast<size_t>(lf - p) : std::strlen(p));
    if (token.empty()) return;
    add(token.c_str());
    // Example: "A\nB" calls add with "A" then "B"; "A\n\nB" stops after "A", and a trailing line
    // feed ends on the empty token after it.
    p = lf ? lf + 1 : nullptr;
  }
}

} // namespace

AaxEffectTexts TarnvelAaxTexts() { return {PLUG_NAMES_FOR_HOST, PLUG_CHANNEL_IO, PLUG_MFR_NAMES_FOR_HOST}; }

uint32_t AaxStemFormatForChannels(int count)
{
  // Counts outside 1 to 8, including zero and negatives, give AAX_eStemFormat_None.
  switch (count)
  {
    case 1: return AAX_eStemFormat_Mono;
    case 2: return AAX_eStemFormat_Stereo;
    case 3: return AAX_eStemFormat_LCR;
    case 4: return AAX_eStemFormat_Quad;
    case 5: return AAX_eStemFormat_5_0;
    case 6: return AAX_eStemFormat_5_1;
    case 7: return AAX_eStemFormat_6_1;
    case 8: return AAX_eStemFormat_7_1_DTS;
    default: return AAX_eStemFormat_None;
  }
}

AAX_Result DescribeAaxEffect(AAX_ICollection* collection)
{
  return DescribeAaxEffectWith(collection, TarnvelAaxTexts());
}

AAX_Result DescribeAaxEffectWith(AAX_ICollection* collection, const AaxEffectTexts& texts)
{
  // A null collection or a failed NewDescriptor returns before anything is registered.
  AAX_IEffectDescriptor* descriptor = collection ? collection->NewDescriptor() : nullptr;
  if (!descriptor) return AAX_ERROR_NULL_OBJECT;

  AAX_Result err = AAX_SUCCESS;
  ForEachNameToken(texts.names, [&](const char* name) {
    // OR-ing keeps err non-zero once any call fails, though the individual codes may merge.
    err |= descriptor->AddName(name);
    collection->AddPackageName(name);
  });
  err |= descriptor->AddCategory(0);

  // One component per "%d-%d" token, taking the next native and AudioSuite
  // id. Tokens beyond the id tables are not described.
  size_t nextID = 0;
  for (const ChannelIO& io : ParseChannelIOStr(texts.channelIO))
  {
    if (nextID >= std::size(kPlugTypeIDs)) break;
    AAX_SIPlugSetupInfo setup;
    setup.mInputStemFormat = AaxStemFormatForChannels(io.mIn);
    setup.mOutputStemFormat = AaxStemFormatForChannels(io.mOut);
    setup.mManufacturerID = kPlugMfrID;
    setup.mProductID = kPlugUniqueID;
    setup.mPluginID = kPlugTypeIDs[nextID];
    // kAudioSuiteIDs is indexed with the bound checked against kPlugTypeIDs only, so it must hold
    // at least as many entries.
    setup.mAudioSuiteID = kAudioSuiteIDs[nextID];
    setup.mCanBypass = true;
    setup.mNeedsInputMIDI = false;
    setup.mInputMIDINodeName = PLUG_NAME " Midi";
    setup.mInputMIDIChannelMask = 1;
    setup.mNeedsTransport = true;
    setup.mProperty56 = 0;
    err |= AAX_CIPlugParameters::StaticDescribe(descriptor, setup);
    ++nextID;
  }

  err |=
    descriptor->AddProcPtr(reinterpret_cast<void*>(&CreateTarnvelParameters), kAAX_ProcPtrID_Create_EffectParameters);
  err |= descriptor->AddProcPtr(reinterpret_cast<void*>(&CreateTarnvelGUI), kAAX_ProcPtrID_Create_EffectGUI);
  // On success err becomes AddEffect's own result; on failure the effect is never added.
  if (err == AAX_SUCCESS) err = collection->AddEffect(AAX_EFFECT_ID, descriptor);

  // SetManufacturerName is called once per token, in order.
  ForEachNameToken(texts.mfrNames, [&](const char* name) { collection->SetManufacturerName(name); });
  collection->SetPackageVersion(PLUG_VER);
  return err;
}

AAX_IEffectParameters* CreateTarnvelParameters()
{
  // A null plug reaches the host as a null parameters object.
  IPlugBase* plug = MakePlug();
  if (!plug) return nullptr;
  // Relies on MakePlug's object being an IPlugAAX; the cast then yields its AAX_CIPlugParameters
  // base.
  AAX_CIPlugParameters* params = static_cast<IPlugAAX*>(plug);
  return params;
}

// std::nothrow yields null on allocation failure instead of throwing into the host.
AAX_IEffectGUI* CreateTarnvelGUI() { return new (std::nothrow) AAX_CEffectGUI_IPLUG; }
