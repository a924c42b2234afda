/*
 * Provides what the LV2 tests share: the core effect run directly as a reference, a seeded test
 * signal, float WAV files, a shell runner for host programs, and the built module loaded with
 * dlopen and driven through its descriptor. Params, Defaults and ParamIndex each build a fresh
 * plug with MakePlug and read its parameter table. Controls arrays are indexed by parameter, which
 * is also the LV2 control port index; audio inputs follow at kParams and outputs after them. Run
 * and Activate call through the descriptor and handle without checking them, so they need Ok() to
 * be true.
 */
#include "Lv2Support.h"

#include "EmbeddedImages.h"
#include "IPlugLV2.h"
#include "Tarnvel.h"

#include <sndfile.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

namespace tarnvel::lv2test {

namespace {
// Runs when the module loads, before main, so gHInstance holds this module's handle before any
// test builds a plug.
__attribute__((constructor)) void AttachImages() { gHInstance = GetThisModuleInstance(); }

// Every byte that is not a letter or digit becomes '_' and letters are lowercased, so "BP Gain"
// gives "bp_gain"; the unsigned char cast keeps isalnum defined for bytes above 127.
std::string Symbol(const std::string& name)
{
  std::string s;
  for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  return s;
}

// Mirrors the adapter: each value goes through ReadBack, a NaN result falls back to the
// parameter's default, and OnParamChange follows Set so the core picks up the new value.
void Apply(IPlugBase& plug, const Controls& controls)
{
  for (int i = 0; i < kParams; ++i)
  {
    IParam* p = plug.GetParam(i);
    const float v = IPlugLV2::ReadBack(controls[i]);
    p->Set(std::isnan(v) ? p->GetDefault() : static_cast<double>(v));
    plug.OnParamChange(i);
  }
}
} // namespace

std::string Lv2Path() { return TARNVEL_LV2_PATH; }
std::string PluginURI(int channels)
{
  // Only a count of 1 selects the mono URI; every other count gets the stereo one.
  return channels == 1 ? "urn:hollowfen:tarnvel:1-1" : "urn:hollowfen:tarnvel:2-2";
}

std::vector<ParamInfo> Params()
{
  std::unique_ptr<IPlugBase> plug(MakePlug());
  std::vector<ParamInfo> out;
  for (int i = 0; i < plug->NParams(); ++i)
  {
    const IParam* p = plug->GetParam(i);
    out.push_back({p->GetNameForHost(), Symbol(p->GetNameForHost()), p->GetDefault(), p->GetMin(), p->GetMax()});
  }
  return out;
}

Controls Defaults()
{
  Controls c{};
  const auto params = Params();
  // Reads params[0] to params[kParams - 1], so the plug must have at least kParams parameters;
  // doubles are narrowed to float here.
  for (int i = 0; i < kParams; ++i) c[i] = static_cast<float>(params[i].def);
  return c;
}

int ParamIndex(const std::string& symbol)
{
  const auto params = Params();
  for (int i = 0; i < kParams; ++i)
    if (params[i].symbol == symbol) return i;
  // An unknown symbol throws instead of returning an index.
  throw std::invalid_argument("no parameter " + symbol);
}

std::vector<float> Reference(int channels, double rate, const Controls& controls, const std::vector<float>& in)
{
  std::unique_ptr<IPlugBase> plug(MakePlug());
  plug->SetSampleRate(rate);
  Apply(*plug, controls);
  // A trailing partial frame is dropped: 9001 stereo samples give 4500 frames, and the last output
  // sample stays 0.
  const int frames = static_cast<int>(in.size()) / channels;
  // Sized for two channels whatever the count, so both pointer pairs below are valid; channel c
  // starts at c * frames.
  std::vector<double> planarIn(static_cast<size_t>(2 * frames)), planarOut(static_cast<size_t>(2 * frames));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      planarIn[static_cast<size_t>(c * frames + f)] = in[static_cast<size_t>(f * channels + c)];
  double* ins[2] = {planarIn.data(), planarIn.data() + frames};
  double* outs[2] = {planarOut.data(), planarOut.data() + frames};
  plug->ProcessBuffers(ins, channels, outs, channels, frames);
  std::vector<float> out(in.size());
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      out[static_cast<size_t>(f * channels + c)] = static_cast<float>(planarOut[static_cast<size_t>(c * frames + f)]);
  return out;
}

std::vector<float> TestSignal(int channels, int frames, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<float> out(static_cast<size_t>(channels * frames));
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      out[static_cast<size_t>(f * channels + c)] = 0.3f * std::sin(0.05f * f * (c + 1)) + noise(rng);
  return out;
}

bool WriteWav(const std::string& path, int channels, int rate, const std::vector<float>& frames)
{
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  // libsndfile counts frames, not samples; the file is closed even after a short write, and either
  // failure gives false.
  const sf_count_t n = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels));
  const bool ok = sf_writef_float(f, frames.data(), n) == n;
  return sf_close(f) == 0 && ok;
}

bool ReadWav(const std::string& path, int* channels, int* rate, std::vector<float>* frames)
{
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  *channels = info.channels;
  *rate = info.samplerate;
  frames->assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
  const bool ok = sf_readf_float(f, frames->data(), info.frames) == info.frames;
  sf_close(f);
  // A file read in full still fails when its sample format is not 32-bit float; channels and rate
  // are already written by then.
  return ok && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
}

std::string RunHost(const std::string& command, int* status)
{
  // The whole line goes through sh, with stderr merged into stdout; status is -1 when popen fails,
  // otherwise pclose's wait status.
  const std::string full = "LV2_PATH='" + Lv2Path() + "' " + command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p)
  {
    *status = -1;
    return "";
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

const LV2_Descriptor* Descriptor(int channels)
{
  // Opened once per process on the first call and never closed; a failed dlopen stays null for
  // every later call.
  static void* module = dlopen(TARNVEL_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
  // Walks descriptor indexes until the entry function returns null.
  for (uint32_t i = 0; entry && entry(i); ++i)
    if (PluginURI(channels) == entry(i)->URI) return entry(i);
  return nullptr;
}

Instance::Instance(int channels, double rate) : mChannels(channels)
{
  mDescriptor = Descriptor(channels);
  if (!mDescriptor) return;
  mHandle = mDescriptor->instantiate(mDescriptor, rate, TARNVEL_LV2_PATH "/Tarnvel.lv2/", nullptr);
  if (!mHandle) return;
  controls = Defaults();
  // The ports hold addresses inside controls, so later assignments to it take effect at the next
  // run.
  for (int i = 0; i < kParams; ++i) mDescriptor->connect_port(mHandle, static_cast<uint32_t>(i), &controls[i]);
  mDescriptor->activate(mHandle);
}

Instance::~Instance()
{
  if (!mHandle) return;
  // Deactivate must come before cleanup.
  mDescriptor->deactivate(mHandle);
  mDescriptor->cleanup(mHandle);
}

void Instance::Activate()
{
  mDescriptor->deactivate(mHandle);
  mDescriptor->activate(mHandle);
}

void Instance::Run(const std::vector<float>& in, std::vector<float>* out, int blockFrames, bool inPlace)
{
  const int frames = static_cast<int>(in.size()) / mChannels;
  // Planar copies; in place, the outputs are the inputs' own memory.
  for (int c = 0; c < mChannels; ++c)
  {
    mPlanar[c].assign(static_cast<size_t>(frames), 0.0f);
    mPlanar[2 + c].assign(static_cast<size_t>(frames), 0.0f);
    for (int f = 0; f < frames; ++f) mPlanar[c][static_cast<size_t>(f)] = in[static_cast<size_t>(f * mChannels + c)];
  }
  // Lets empty input still issue one run of 0 frames, which the break then ends; 9000 frames in
  // blocks of 4096 run as 4096, 4096 and 808.
  for (int done = 0; done < frames || (frames == 0 && done == 0);)
  {
    const int n = std::min(blockFrames, frames - done);
    for (int c = 0; c < mChannels; ++c)
    {
      float* src = mPlanar[c].data() + done;
      // In place the output port points at the input copy, so results are read back from
      // mPlanar[c].
      float* dst = inPlace ? src : mPlanar[2 + c].data() + done;
      // Reconnected every block because the pointers move on by done frames.
      mDescriptor->connect_port(mHandle, static_cast<uint32_t>(kParams + c), src);
      mDescriptor->connect_port(mHandle, static_cast<uint32_t>(kParams + mChannels + c), dst);
    }
    mDescriptor->run(mHandle, static_cast<uint32_t>(n));
    done += n;
    if (n == 0) break;
  }
  out->assign(in.size(), 0.0f);
  for (int c = 0; c < mChannels; ++c)
    for (int f = 0; f < frames; ++f)
      (*out)[static_cast<size_t>(f * mChannels + c)] = mPlanar[inPlace ? c : 2 + c][static_cast<size_t>(f)];
}

} // namespace tarnvel::lv2test
