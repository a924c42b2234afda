// aax_host <module>: loads an AAX plug-in module, registers it and prints
// what it describes, then creates its objects, renders a test signal through
// each component and exercises the state chunk requests.

#include "AaxModule.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace aax_host;

namespace {

constexpr const char* kEffectID = "com.Hollowfen.aax.Tarnvel";

// Builds a fresh instance for one component and fills input channel c with a 0.5-amplitude sine at
// 220·(c+1) Hz, so channel 0 gets 220 Hz and channel 1 gets 440 Hz. It renders one second at 48
// kHz and prints each output's peak and RMS. A failed instance is reported with its init result
// and nothing is rendered.
void RenderTestSignal(const Effect& effect, const Component& component, size_t index)
{
  AaxInstance instance(effect, component);
  if (!instance.ok())
  {
    std::printf("component %zu: no instance (init %d)\n", index, instance.InitResult());
    return;
  }
  // kFrames is 100 blocks of 480. The loop at 37 steps by 480 with no partial last block, so both
  // numbers must stay in that ratio or the final Render would run past the buffer ends.
  constexpr int kFrames = 48000; // one second: the resonators tune after 9000 samples
  std::vector<std::vector<double>> in(size_t(instance.NumInputs()), std::vector<double>(kFrames));
  std::vector<std::vector<double>> out(size_t(instance.NumOutputs()), std::vector<double>(kFrames));
  std::vector<double*> inPtrs, outPtrs;
  for (size_t c = 0; c < in.size(); ++c)
  {
    for (int i = 0; i < kFrames; ++i) in[c][size_t(i)] = 0.5 * std::sin(2.0 * M_PI * 220.0 * (c + 1) * i / 48000.0);
    inPtrs.push_back(in[c].data());
  }
  for (auto& o : out) outPtrs.push_back(o.data());
  // Each block gets new pointer arrays offset by done into every channel, so the instance reads
  // from and writes straight into the full-length buffers.
  for (int done = 0; done < kFrames; done += 480)
  {
    std::vector<double*> i2, o2;
    for (double* p : inPtrs) i2.push_back(p + done);
    for (double* p : outPtrs) o2.push_back(p + done);
    instance.Render(i2.data(), o2.data(), 480);
  }
  std::printf("component %zu: rendered %d frames, %d in, %d out;", index, kFrames, instance.NumInputs(),
              instance.NumOutputs());
  for (size_t c = 0; c < out.size(); ++c)
  {
    double peak = 0.0, sum = 0.0;
    for (double v : out[c])
    {
      peak = std::fmax(peak, std::fabs(v));
      sum += v * v;
    }
    // RMS is sqrt(sum/kFrames) over all 48000 samples, the start of the signal included.
    std::printf(" out %zu peak %.6f rms %.6f;", c, peak, std::sqrt(sum / kFrames));
  }
  std::printf("\n");
}

// Uses two instances: a's state is changed and saved, then that saved chunk is written into b to
// see whether b takes it over.
void ExerciseChunks(const Effect& effect, const Component& component)
{
  AaxInstance a(effect, component), b(effect, component);
  if (!a.ok() || !b.ok()) return;
  AAX_IEffectParameters* pa = a.Parameters();
  AAX_IEffectParameters* pb = b.Parameters();

  int32_t count = 0;
  AAX_CTypeID id = 0;
  // The count, the IDs at index 0 and 1 and the sizes of a known and an unknown ID are printed
  // with their result codes and never checked.
  AAX_Result r = pa->GetNumberOfChunks(&count);
  std::printf("chunks: count %d (%d)\n", count, r);
  r = pa->GetChunkIDFromIndex(0, &id);
  std::printf("chunks: id of index 0 '%s' (%d)\n", FourCCText(id).c_str(), r);
  r = pa->GetChunkIDFromIndex(1, &id);
  std::printf("chunks: id of index 1 0x%X (%d)\n", id, r);
  uint32_t size = 0;
  r = pa->GetChunkSize(AAX_FourCC("Trnv"), &size);
  std::printf("chunks: size %u (%d)\n", size, r);
  r = pa->GetChunkSize(AAX_FourCC("Xxxx"), &size);
  std::printf("chunks: size of 'Xxxx' %u (%d)\n", size, r);

  // Change every value of a, carry the state over to b and compare.
  pa->GetChunkIDFromIndex(0, &id);
  ChunkRecord record;
  r = SaveChunk(pa, id, &record);
  // Treats the first 96 bytes of the chunk data as 12 doubles, read and written through memcpy so
  // alignment doesn't matter; each becomes 1.5v + 1, so 0.5 turns into 1.75.
  for (int i = 0; i < 12; ++i)
  {
    double v;
    std::memcpy(&v, record.Data() + 8 * i, sizeof v);
    v = v * 1.5 + 1.0;
    std::memcpy(record.Data() + 8 * i, &v, sizeof v);
  }
  AAX_SPlugInChunk view = record.View();
  // r is OR-ed across SaveChunk, SetChunk and the second SaveChunk, so a nonzero print means at
  // least one of them returned nonzero, but the value is not any single code.
  r |= pa->SetChunk(id, &view);
  ChunkRecord saved;
  r |= SaveChunk(pa, id, &saved);
  std::printf("chunks: read size field %d, id '%s' (%d)\n", saved.SizeField(), FourCCText(saved.ChunkID()).c_str(), r);
  // Starts at 2, which is neither true nor false, so a printed 2 shows that CompareActiveChunk
  // left it unwritten.
  AAX_CBoolean equal = 2;
  view = saved.View();
  pb->CompareActiveChunk(&view, &equal);
  std::printf("chunks: b equal before write %d\n", equal);
  // After the write, b is compared against the same view again, and its change count and parameter
  // "1" are read to show whether the state arrived.
  r = pb->SetChunk(id, &view);
  pb->CompareActiveChunk(&view, &equal);
  int32_t changes = 0;
  pb->GetNumberOfChanges(&changes);
  double hp = 0.0;
  pb->GetParameterNormalizedValue("1", &hp);
  std::printf("chunks: write to b (%d), b equal after %d, changes %d, parameter \"1\" %.6f\n", r, equal, changes, hp);
}

} // namespace

int main(int argc, char** argv)
{
  // Exit codes: 2 for wrong usage, 1 when loading or the effect lookup fails, otherwise 0 whatever
  // the later calls return.
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: %s <module.so>\n", argv[0]);
    return 2;
  }
  std::string error;
  auto module = AaxModule::Load(argv[1], &error);
  if (!module)
  {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  uint64_t sdk = 0;
  const AAX_Result started = module->Startup(nullptr);
  const AAX_Result gotVersion = module->GetSDKVersion(&sdk);
  std::printf("startup %d, SDK version 0x%016llX (%d)\n", started, static_cast<unsigned long long>(sdk), gotVersion);

  const Registration reg = module->Register();
  std::fputs(Describe(reg).c_str(), stdout);
  const Effect* effect = reg.FindEffect(kEffectID);
  if (!effect)
  {
    std::printf("no effect \"%s\"\n", kEffectID);
    return 1;
  }

  {
    // This block keeps two parameter objects and two editors alive only until its closing brace.
    // That way the CanUnloadNow at 151 is asked while objects exist, and the one at 155 after they
    // are gone.
    auto p1 = CreateParameters(*effect), p2 = CreateParameters(*effect);
    auto g1 = CreateGUI(*effect), g2 = CreateGUI(*effect);
    std::printf("creation: parameters %s, editors %s\n", p1 && p2 && p1 != p2 ? "two distinct" : "FAILED",
                g1 && g2 && g1 != g2 ? "two distinct" : "FAILED");
    AAX_Point size;
    g1->Initialize(p1.get());
    g1->GetViewSize(&size);
    int view = 0; // no window system of ours: the editor has no window to open in it
    // The address of a local int stands in as the view container. The close at 149 runs inside the
    // printf arguments, after opened was already taken.
    const AAX_Result opened = g1->SetViewContainer(&view);
    std::printf("editor: view size %.0f x %.0f, opened (%d), closed (%d)\n", size.horz, size.vert, opened,
                g1->SetViewContainer(nullptr));
    std::printf("can unload while objects live: %d\n", module->CanUnloadNow(nullptr));
  }
  for (size_t i = 0; i < effect->components.size(); ++i) RenderTestSignal(*effect, effect->components[i], i);
  // Chunk requests are exercised only on the last component of the effect.
  ExerciseChunks(*effect, effect->components.back());
  std::printf("can unload: %d, shutdown %d\n", module->CanUnloadNow(nullptr), module->Shutdown(nullptr));
  return 0;
}
