#pragma once
// Group side of the RTAS library: the module's group, its effect types, and
// the processes the library makes through them.
//
// Threads: the group and its types are built inside NewPlugIn on the thread
// ProTools opens the module on and are read-only afterwards; processes are
// made and deleted on host threads under the module's lock.

#include "CProcess.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Category values of effect types.
enum EPlugInCategory : uint32_t
{
  kPICategory_None = 0x0000,
  kPICategory_EQ = 0x0001,
  kPICategory_Dynamics = 0x0002,
  kPICategory_PitchShift = 0x0004,
  kPICategory_Reverb = 0x0008,
  kPICategory_Delay = 0x0010,
  kPICategory_Modulation = 0x0020,
  kPICategory_Harmonic = 0x0040,
  kPICategory_NoiseReduction = 0x0080,
  kPICategory_Dither = 0x0100,
  kPICategory_SoundField = 0x0200,
  kPICategory_Effect = 0x2000
};

typedef CEffectProcess* (*ProcessCreator)();

class CEffectType
{
public:
  CEffectType(uint32_t typeID, uint32_t plugInID, uint32_t category);
  virtual ~CEffectType() = default;
  CEffectType(const CEffectType&) = delete;
  CEffectType& operator=(const CEffectType&) = delete;

  void SetTypeNames(const char* names);
  void SetSupportValue(int32_t support) { mSupport = support; }
  // Stores both codes and the channel count each one stands for (none for -1).
  void SetStemFormats(int32_t inputStem, int32_t outputStem, int32_t extra);
  void AddGestalt(int32_t gestalt) { mGestalts.insert(gestalt); }
  void SetProcessCreator(ProcessCreator creator, int32_t refCon);

  // Library, on the host's thread: a new process of this type; throws
  // CDAEError(kPIErr_NoProcess) when the creator makes none.
  std::unique_ptr<CEffectProcess> CreateProcess() const;

  uint32_t GetTypeID() const { return mTypeID; }
  uint32_t GetPlugInID() const { return mPlugInID; }
  uint32_t GetCategory() const { return mCategory; }
  const std::string& GetTypeNames() const { return mNames; }
  int32_t GetSupportValue() const { return mSupport; }
  int32_t GetInputStem() const { return mInputStem; }
  int32_t GetOutputStem() const { return mOutputStem; }
  int32_t GetNumInputs() const { return mNumInputs; }
  int32_t GetNumOutputs() const { return mNumOutputs; }
  const std::set<int32_t>& GetGestalts() const { return mGestalts; }

  // Channel count of a stem code; 0 for -1 and codes the library does not know.
  static int32_t ChannelsOfStem(int32_t stem);

protected:
  std::set<int32_t> mGestalts;

private:
  uint32_t mTypeID, mPlugInID, mCategory;
  std::string mNames;
  int32_t mSupport = 1;
  int32_t mInputStem = -1, mOutputStem = -1;
  int32_t mNumInputs = 0, mNumOutputs = 0;
  int32_t mStemExtra = 0;
  ProcessCreator mCreator = nullptr;
  int32_t mCreatorRefCon = 0;
};

// A native effect type: holds gestalt 7 from construction; setting its stem
// formats adds 29.
class CEffectTypeRTAS : public CEffectType
{
public:
  CEffectTypeRTAS(uint32_t typeID, uint32_t plugInID, uint32_t category);
};

class CProcessGroup
{
public:
  // Thrown by AddEffectType when given no type.
  struct AddProcessTypeEx : std::exception
  {
    const char* what() const noexcept override { return "no process type"; }
  };

  CProcessGroup() = default;
  virtual ~CProcessGroup();
  CProcessGroup(const CProcessGroup&) = delete;
  CProcessGroup& operator=(const CProcessGroup&) = delete;

  // Library, once, inside NewPlugIn: creates the effect types.
  virtual void Initialize();
  // The group's own effect-type creation.
  virtual void AddEffectTypes() = 0;

  // Takes ownership of the type.
  void AddEffectType(CEffectType* type);
  int32_t GetNumTypes() const { return static_cast<int32_t>(mTypes.size()); }
  const CEffectType* GetType(int32_t index) const;

  // Processes the library made; the group owns them until deleted.
  CEffectProcess* AdoptProcess(std::unique_ptr<CEffectProcess> process);
  bool DeleteProcess(CEffectProcess* process);
  bool OwnsProcess(const CEffectProcess* process) const;

private:
  std::vector<std::unique_ptr<CEffectType>> mTypes;
  std::vector<std::unique_ptr<CEffectProcess>> mProcesses;
};

class CDSPProcessGroup : public CProcessGroup
{};

class CEffectGroup : public CDSPProcessGroup
{
public:
  void SetManufacturerNames(const char* names, uint32_t mfrID);
  void SetProductNames(const char* names, int32_t version);
  void AddGestalt(int32_t gestalt) { mGestalts.insert(gestalt); }
  // The class of the plug-in's window in ProTools.
  void RegisterViewClass(const char* name);

  const std::string& GetManufacturerNames() const { return mMfrNames; }
  uint32_t GetManufacturerID() const { return mMfrID; }
  const std::string& GetProductNames() const { return mProductNames; }
  int32_t GetVersion() const { return mVersion; }
  const std::set<int32_t>& GetGestalts() const { return mGestalts; }
  const std::string& GetViewClass() const { return mViewClass; }

private:
  std::string mMfrNames, mProductNames, mViewClass;
  uint32_t mMfrID = 0;
  int32_t mVersion = 0;
  std::set<int32_t> mGestalts;
};

// Provided by the plug-in: makes the module's group, or returns null.
CEffectGroup* CreateProcessGroup();

// The module's instance handle, handed in by the module's load code before
// the library's own load code runs. Null until then.
extern void* gThisModule;
