// rtas_host: loads an RTAS plug-in module, prints its group and effect types,
// and exercises one instance of every type: audio and the state chunk.
//   rtas_host [--at-load] <module.so>

#include "RtasModule.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using rtas_host::FourCCText;
using rtas_host::RtasInstance;
using rtas_host::RtasModule;

namespace {

// Half a second at 48 kHz in 512-frame blocks: 24000 frames make 46 full blocks and a final block
// of 448 frames.
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFrames = 24000;

// Turns embedded newlines into \n so that multi-line name lists print on one line.
std::string Escaped(const char* s)
{
  std::string out;
  for (; *s; ++s) out += *s == '\n' ? std::string("\\n") : std::string(1, *s);
  return out;
}

// Formats n values as {a, b, c}; an n of zero gives {}.
std::string Gestalts(const int32_t* g, int32_t n)
{
  std::string out = "{";
  for (int32_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::to_string(g[i]);
  return out + "}";
}

// Sums in double; an empty vector gives 0 instead of a division by zero.
double Rms(const std::vector<float>& v)
{
  double sum = 0.0;
  for (float x : v) sum += double(x) * x;
  return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
}

// Returns false when the instance is refused, the save fails or a render fails. Otherwise it
// returns true only when both restores afterwards compare equal.
bool Exercise(RtasModule& module, int32_t typeIndex)
{
  int32_t r = 0;
  auto instance = module.CreateInstance(typeIndex, &r);
  if (!instance)
  {
    std::printf("  instance: refused, %d\n", r);
    return false;
  }
  PI_ProcessInfo info{};
  // The result code is not checked. On failure the zero-initialised record prints zeros, and the
  // channel buffers below come out empty.
  instance->GetInfo(&info);
  std::printf("  instance: process '%s', %d in, %d out, %d controls\n", FourCCText(info.mProcessType).c_str(),
              info.mNumInputs, info.mNumOutputs, info.mNumControls);

  // The chunk: described, saved, restored and compared.
  int32_t nChunks = 0, size = 0;
  uint32_t id = 0;
  instance->GetNumChunks(&nChunks);
  // Asks for the chunk at index 1, with the id passed in starting at 0.
  instance->GetChunkID(1, &id);
  instance->GetChunkSize(id, &size);
  std::printf("  chunk: %d chunk, id '%s', size %d\n", nChunks, FourCCText(id).c_str(), size);
  std::vector<unsigned char> saved;
  if ((r = instance->SaveChunk(id, &saved)) != kPIErr_NoErr)
  {
    std::printf("  chunk: save failed, %d\n", r);
    return false;
  }
  int32_t sizeField = 0;
  // The first four header bytes are read as the size field, in host byte order.
  std::memcpy(&sizeField, saved.data(), 4);
  double hpEnergy = 0.0;
  // Reads eight bytes at offset 8 past the 56-byte header as a double, printed as "HP Energy". The
  // change below writes 500 at the same place.
  std::memcpy(&hpEnergy, saved.data() + RtasInstance::kHeaderSize + 8, 8);
  std::printf("  chunk: saved %zu bytes, size field %d, \"HP Energy\" %g\n", saved.size(), sizeField, hpEnergy);

  bool equal = false;
  r = instance->CompareChunk(saved.data(), int32_t(saved.size()), &equal);
  std::printf("  chunk: compare saved: %d, %s\n", r, equal ? "equal" : "differs");
  std::vector<unsigned char> changed = saved;
  const double newEnergy = 500.0;
  std::memcpy(changed.data() + RtasInstance::kHeaderSize + 8, &newEnergy, 8);
  r = instance->CompareChunk(changed.data(), int32_t(changed.size()), &equal);
  std::printf("  chunk: compare with \"HP Energy\" 500: %d, %s\n", r, equal ? "equal" : "differs");
  r = instance->WriteChunk(id, changed.data(), int32_t(changed.size()));
  // A restore counts only when the compare returns 0 and also reports equal.
  const bool restoredChanged = instance->CompareChunk(changed.data(), int32_t(changed.size()), &equal) == 0 && equal;
  std::printf("  chunk: restore changed: %d, now %s\n", r, restoredChanged ? "equal" : "differs");
  // Writes the saved record back, so the render below runs with the original state.
  r = instance->WriteChunk(id, saved.data(), int32_t(saved.size()));
  const bool restoredSaved = instance->CompareChunk(saved.data(), int32_t(saved.size()), &equal) == 0 && equal;
  std::printf("  chunk: restore saved: %d, now %s\n", r, restoredSaved ? "equal" : "differs");
  // A 220 Hz sine at half scale on every input, in blocks of kBlock, with
  // the saved state in place as after a session load.
  instance->Prepare(kSampleRate, kBlock);
  // Holds whole-run buffers, one per input and one per output; each block passes pointers into
  // them at offset done.
  std::vector<std::vector<float>> in(static_cast<size_t>(info.mNumInputs), std::vector<float>(kFrames));
  std::vector<std::vector<float>> out(static_cast<size_t>(info.mNumOutputs), std::vector<float>(kFrames));
  for (auto& ch : in)
    for (int i = 0; i < kFrames; ++i)
      ch[static_cast<size_t>(i)] = float(0.5 * std::sin(2.0 * M_PI * 220.0 * i / kSampleRate));
  for (int done = 0; done < kFrames; done += kBlock)
  {
    // The last block takes what remains, which is 448 frames here.
    const int n = std::min(kBlock, kFrames - done);
    std::vector<float*> ip, op;
    for (auto& ch : in) ip.push_back(ch.data() + done);
    for (auto& ch : out) op.push_back(ch.data() + done);
    if ((r = instance->Render(ip.data(), op.data(), n)) != kPIErr_NoErr)
    {
      std::printf("  render: failed, %d\n", r);
      return false;
    }
  }
  // Each output is paired with the input of the same index. When there are fewer inputs it uses
  // the last input, and when there are none it uses an empty vector with rms 0.
  for (size_t c = 0; c < out.size(); ++c)
    std::printf("  render: channel %zu, %d frames of a 220 Hz sine, input rms %.4f, output rms %.4f\n", c, kFrames,
                Rms(in.empty() ? std::vector<float>() : in[std::min(c, in.size() - 1)]), Rms(out[c]));

  return restoredChanged && restoredSaved;
}

} // namespace

int main(int argc, char** argv)
{
  RtasModule::OpenMode mode = RtasModule::OpenMode::kHandOver;
  const char* path = nullptr;
  // The --at-load flag may appear anywhere; when several paths are given, the last one is used.
  for (int i = 1; i < argc; ++i)
  {
    if (std::strcmp(argv[i], "--at-load") == 0)
      mode = RtasModule::OpenMode::kAtLoad;
    else
      path = argv[i];
  }
  if (!path)
  {
    std::fprintf(stderr, "usage: rtas_host [--at-load] <module.so>\n");
    // Exits with 2 on a usage error, 1 on a load or query failure, and 0 only when every type
    // passes.
    return 2;
  }

  std::string error;
  auto module = RtasModule::Load(path, mode, &error);
  if (!module)
  {
    std::fprintf(stderr, "rtas_host: %s\n", error.c_str());
    return 1;
  }
  std::printf("module: %s, opened %s\n", path,
              mode == RtasModule::OpenMode::kHandOver ? "through the procedures handed to DAE" : "at load");

  PI_GroupInfo group{};
  // In at-load mode this repeats the request Load already made, and any failure still ends the
  // run.
  if (int32_t r = module->GetGroupInfo(&group); r != kPIErr_NoErr)
  {
    std::fprintf(stderr, "rtas_host: group description failed: %d\n", r);
    return 1;
  }
  std::printf("group: manufacturer \"%s\" '%s', product \"%s\" version %d, gestalts %s, view class \"%s\", %d types\n",
              Escaped(group.mMfrNames).c_str(), FourCCText(group.mMfrID).c_str(), Escaped(group.mProductNames).c_str(),
              group.mVersion, Gestalts(group.mGestalts, group.mNumGestalts).c_str(), group.mViewClass, group.mNumTypes);

  bool ok = true;
  for (int32_t t = 0; t < group.mNumTypes; ++t)
  {
    PI_TypeInfo type{};
    // A failed type description stops the run with status 1 at once, without printing FAILED.
    if (module->GetTypeInfo(t, &type) != kPIErr_NoErr) return 1;
    std::printf("type %d: '%s' plug-in '%s' category 0x%04X names \"%s\" support %d stems %d %d (%d in, %d out) "
                "gestalts %s\n",
                t, FourCCText(type.mTypeID).c_str(), FourCCText(type.mPlugInID).c_str(), type.mCategory,
                Escaped(type.mNames).c_str(), type.mSupport, type.mInputStem, type.mOutputStem, type.mInputChannels,
                type.mOutputChannels, Gestalts(type.mGestalts, type.mNumGestalts).c_str());
    // Carries on after a failing type, so every type gets exercised and reported.
    ok &= Exercise(*module, t);
  }
  std::printf("%s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
