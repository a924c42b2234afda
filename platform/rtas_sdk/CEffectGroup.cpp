/*
 * Stores what the module declares to the host: each effect type's names, ids, stem formats and
 * gestalts, and the group's product data. The group owns its types and the processes made through
 * them; a type makes a process through the plug-in's creator, and the group adopts and later
 * deletes it.
 */
#include "CEffectGroup.h"

#include "CDAEError.h"

#include <algorithm>

void* gThisModule = nullptr;

CEffectType::CEffectType(uint32_t typeID, uint32_t plugInID, uint32_t category)
  : mTypeID(typeID), mPlugInID(plugInID), mCategory(category)
{}

void CEffectType::SetTypeNames(const char* names) { mNames = names ? names : ""; }

int32_t CEffectType::ChannelsOfStem(int32_t stem)
{
  // mono, stereo, LCR, LCRS, quad, 5.0, 5.1, 6.0, 6.1, 7.0 (two layouts), 7.1 (two layouts)
  static constexpr int32_t kChannels[] = {1, 2, 3, 4, 4, 5, 6, 6, 7, 7, 8, 7, 8};
  // Any code outside the table, -1 included, has no channels.
  if (stem < 0 || stem >= static_cast<int32_t>(std::size(kChannels))) return 0;
  return kChannels[stem];
}

void CEffectType::SetStemFormats(int32_t inputStem, int32_t outputStem, int32_t extra)
{
  mInputStem = inputStem;
  mOutputStem = outputStem;
  mStemExtra = extra;
  // -1 means no stem on that side; input 1 and output 1 give two inputs and two outputs.
  mNumInputs = inputStem != -1 ? ChannelsOfStem(inputStem) : 0;
  mNumOutputs = outputStem != -1 ? ChannelsOfStem(outputStem) : 0;
  mGestalts.insert(29);
}

void CEffectType::SetProcessCreator(ProcessCreator creator, int32_t refCon)
{
  mCreator = creator;
  mCreatorRefCon = refCon;
}

std::unique_ptr<CEffectProcess> CEffectType::CreateProcess() const
{
  CEffectProcess* process = mCreator ? mCreator() : nullptr;
  // A missing creator, or a creator that returns null, ends here with an exception.
  if (!process) throw CDAEError(kPIErr_NoProcess);
  std::unique_ptr<CEffectProcess> owned(process);
  // The channel counts come from the type and are set before the caller sees the process.
  owned->SetNumChannels(mNumInputs, mNumOutputs);
  return owned;
}

CEffectTypeRTAS::CEffectTypeRTAS(uint32_t typeID, uint32_t plugInID, uint32_t category)
  : CEffectType(typeID, plugInID, category)
{
  // The set ignores duplicates, so adding 7 again later changes nothing.
  mGestalts.insert(7);
}

CProcessGroup::~CProcessGroup()
{
  // Processes the host left behind go before the types that describe them.
  mProcesses.clear();
  mTypes.clear();
}

void CProcessGroup::Initialize() { AddEffectTypes(); }

void CProcessGroup::AddEffectType(CEffectType* type)
{
  if (!type) throw AddProcessTypeEx();
  // Wrapped before push_back so the type is freed, not leaked, if the vector's growth throws.
  std::unique_ptr<CEffectType> owned(type);
  mTypes.push_back(std::move(owned));
}

const CEffectType* CProcessGroup::GetType(int32_t index) const
{
  return index >= 0 && index < GetNumTypes() ? mTypes[static_cast<size_t>(index)].get() : nullptr;
}

CEffectProcess* CProcessGroup::AdoptProcess(std::unique_ptr<CEffectProcess> process)
{
  mProcesses.push_back(std::move(process));
  // The pointer stays valid until DeleteProcess or the group's destruction.
  return mProcesses.back().get();
}

bool CProcessGroup::DeleteProcess(CEffectProcess* process)
{
  auto it = std::find_if(mProcesses.begin(), mProcesses.end(),
                         [process](const std::unique_ptr<CEffectProcess>& p) { return p.get() == process; });
  if (it == mProcesses.end()) return false;
  // Moved out first, so the process is already off the list when its destructor runs at return.
  std::unique_ptr<CEffectProcess> doomed = std::move(*it);
  mProcesses.erase(it);
  return true;
}

bool CProcessGroup::OwnsProcess(const CEffectProcess* process) const
{
  return std::any_of(mProcesses.begin(), mProcesses.end(),
                     [process](const std::unique_ptr<CEffectProcess>& p) { return p.get() == process; });
}

void CEffectGroup::SetManufacturerNames(const char* names, uint32_t mfrID)
{
  mMfrNames = names ? names : "";
  mMfrID = mfrID;
}

void CEffectGroup::SetProductNames(const char* names, int32_t version)
{
  mProductNames = names ? names : "";
  mVersion = version;
}

void CEffectGroup::RegisterViewClass(const char* name) { mViewClass = name ? name : ""; }
