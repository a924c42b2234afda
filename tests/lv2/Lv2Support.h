// What the LV2 tests share: the effect's own processing as the reference,
// sound files, host programs' output, and the bundle's modules loaded the
// way a host loads them.
#pragma once

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnvel::lv2test {

constexpr int kParams = 12;
using Controls = std::array<float, kParams>;

// The folder that holds Tarnvel.lv2, for LV2_PATH.
std::string Lv2Path();
std::string PluginURI(int channels); // 1 or 2

// The parameter table as the plug-in has it: symbols, defaults, ranges.
struct ParamInfo
{
  std::string name, symbol;
  double def, min, max;
};
std::vector<ParamInfo> Params();
Controls Defaults();
int ParamIndex(const std::string& symbol);

// The effect's own processing, through the core directly: the values set as
// the framework sets them (after the adapter's read-back rounding), double
// precision, float out. Interleaved frames.
std::vector<float> Reference(int channels, double rate, const Controls& controls, const std::vector<float>& in);

// Interleaved test signal: a sine and noise per channel, fixed seed.
std::vector<float> TestSignal(int channels, int frames, uint32_t seed = 1);

// 32-bit float WAV files.
bool WriteWav(const std::string& path, int channels, int rate, const std::vector<float>& frames);
bool ReadWav(const std::string& path, int* channels, int* rate, std::vector<float>* frames);

// Runs a command (through sh) with LV2_PATH set to the build's bundle;
// standard output and error together, and the exit status.
std::string RunHost(const std::string& command, int* status);

// The processing module loaded as a host loads it, one instance of it.
class Instance
{
public:
  Instance(int channels, double rate);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  bool Ok() const { return mHandle != nullptr; }
  // Controls stay connected to this array; audio is connected per Run.
  Controls controls;
  // in and out interleaved; in place when out is the same vector as in.
  void Run(const std::vector<float>& in, std::vector<float>* out, int blockFrames, bool inPlace = false);
  void Activate();
  int Channels() const { return mChannels; }

private:
  const LV2_Descriptor* mDescriptor = nullptr;
  LV2_Handle mHandle = nullptr;
  int mChannels;
  std::vector<float> mPlanar[4];
};

// lv2_descriptor of the built module, or null.
const LV2_Descriptor* Descriptor(int channels);

} // namespace tarnvel::lv2test
