#pragma once
// The two plug-in modules seen the same way: one instance of one channel
// configuration, driven through the host's paths only (render, parameters,
// state records). Each wraps the host tool's own loading code.

#include "AaxModule.h"
#include "HostWindow.h"
#include "RtasModule.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace validator {

constexpr int kNumParams = 12;

class Instance
{
public:
  virtual ~Instance() = default;
  int NumIn() const { return mNumIn; }
  int NumOut() const { return mNumOut; }

  // Longest block to come; outside rendering.
  virtual bool Prepare(int maxFrames) = 0;
  // One block. In place: the module gets the output buffers as its inputs
  // (in is copied there first). Buffers hold NumIn() and NumOut() channels.
  virtual bool Render(const double* const* in, double* const* out, int nFrames, bool inPlace) = 0;
  // Host parameter path; fraction 0..1 over the parameter's whole range.
  virtual bool SetParam(int idx, double fraction) = 0;
  // Host automation of one parameter, and nothing else: the host's own
  // control value, 0..1.
  virtual bool Automate(int idx, double value) = 0;
  // Opens the instance's editor in a window of the host's: the window, with
  // the editor's entries filled in, or null when the editor does not open.
  // User-interface thread; closed again with CloseEditor or at destruction.
  virtual HostWindow* OpenEditor() = 0;
  virtual void CloseEditor() = 0;
  // The state record the host would store (header and data).
  virtual bool Save(std::vector<unsigned char>* record) = 0;
  // Raw requests on a record of exactly the given bytes; 0 is success.
  virtual int32_t Load(std::vector<unsigned char>& record) = 0;
  virtual int32_t Compare(std::vector<unsigned char>& record, bool* equal) = 0;
  // The record that carries these state bytes, size field and id as the host writes them.
  virtual std::vector<unsigned char> MakeRecord(const std::vector<unsigned char>& state) const = 0;
  // What the size field counts beside the data.
  virtual int32_t SizeFieldExtra() const = 0;
  // Subnormal samples seen in the module's own output format so far.
  uint64_t Subnormals() const { return mSubnormals; }

protected:
  template <typename T>
  void CountSubnormals(const T* p, int n)
  {
    for (int i = 0; i < n; ++i) mSubnormals += std::fpclassify(p[i]) == FP_SUBNORMAL;
  }

  int mNumIn = 0, mNumOut = 0;
  uint64_t mSubnormals = 0;
};

constexpr int kHeaderBytes = 56;

// The parameter values a record carries (NaN for missing bytes).
std::vector<double> StateValues(const std::vector<unsigned char>& record);
std::vector<unsigned char> StateBytes(const std::vector<double>& values);

// One loaded module.
class Target
{
public:
  virtual ~Target() = default;
  virtual const char* Name() const = 0;
  virtual int NumConfigs() const = 0;
  // A fresh instance of configuration config (0: 1-1, 1: 2-2) at sampleRate.
  virtual std::unique_ptr<Instance> Create(int config, double sampleRate) = 0;

  // The parameter ranges, learnt once from how a state load clamps.
  void LearnRanges();
  std::vector<double> mMin, mMax;
};

std::unique_ptr<Target> LoadRtas(const std::string& path, std::string* error);
std::unique_ptr<Target> LoadAax(const std::string& path, std::string* error);

} // namespace validator
