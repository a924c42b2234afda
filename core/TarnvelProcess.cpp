/*
 * Runs the effect's per-frame chain for both channels and chooses which processing path runs it.
 * ProcessDoubleReplacing gathers the six sections into a ChainSections and hands them to
 * ProcessChain, which dispatches to the plain loop, the two-lane SSE2 loop or the wide AVX files.
 * ChoosePath picks the path once per process through ActiveProcessPath, and kChosenAtLoad triggers
 * that choice when the module loads. Whether a path is offered depends on the build (x86-64,
 * TARNVEL_WIDE_PATHS) and on the running CPU.
 */
#include "ProcessChain.h"
#include "Tarnvel.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include "WideLanes.h"
#endif

namespace {

// Every section on its own, in the order of the frame description.
void ProcessPlain(const ChainSections& ch, const double* const in[2], double* const out[2], int nFrames)
{
  for (int s = 0; s < nFrames; ++s)
  {
    // Both samples are copied first, so in-place buffers still give the other channel its
    // unmodified input.
    const double x[2] = {in[0][s], in[1][s]};
    for (int c = 0; c < 2; ++c) out[c][s] = ch.lp[c]->Step(ch.band[c]->StepBand(x[c] - ch.hp[c]->Step(x[c])));
  }
}

#if defined(__x86_64__)
struct Sse2
{};
using Pair = Lanes2<Sse2>;

// Both channels of each stage in the two lanes of one register.
void ProcessSse2(const ChainSections& ch, const double* const in[2], double* const out[2], int nFrames)
{
  // These hold the stages' state for the whole block, and the WriteBack calls after the loop store
  // it back into the sections.
  SpringLanes<Pair> hp(ch.hp);
  BandLanes<Pair> band(ch.band);
  SpringLanes<Pair> lp(ch.lp);
  for (int s = 0; s < nFrames; ++s)
  {
    // _mm_set_pd puts its second argument in the low lane, so lane 0 is the left channel, matching
    // storel to out[0] and storeh to out[1].
    const Pair x(_mm_set_pd(in[1][s], in[0][s]));
    const Pair y = lp.Step(band.Step(x - hp.Step(x)));
    _mm_storel_pd(out[0] + s, y.V());
    _mm_storeh_pd(out[1] + s, y.V());
  }
  hp.WriteBack(ch.hp);
  band.WriteBack(ch.band);
  lp.WriteBack(ch.lp);
}
#endif

ProcessPath ChoosePath()
{
  ProcessPath best = ProcessPath::kPlain;
  // Paths are listed narrowest to widest, so the last available one wins; on a CPU with AVX2 but
  // without AVX-512F, best ends as kAvx2.
  for (ProcessPath p : kProcessPaths)
    if (ProcessPathAvailable(p)) best = p;
  // A forced name that is unknown or unavailable falls through to best.
  if (const char* forced = std::getenv("TARNVEL_PROCESS_PATH"))
    for (ProcessPath p : kProcessPaths)
      if (!std::strcmp(forced, ProcessPathName(p)) && ProcessPathAvailable(p)) return p;
  return best;
}

// Chosen while the module loads, so the first audio block finds it made.
[[maybe_unused]] const ProcessPath kChosenAtLoad = ActiveProcessPath();

} // namespace

const char* ProcessPathName(ProcessPath path)
{
  switch (path)
  {
    case ProcessPath::kPlain: return "plain";
    case ProcessPath::kSse2: return "sse2";
    case ProcessPath::kAvx2: return "avx2";
    case ProcessPath::kAvx512: return "avx512";
  }
  return "?";
}

bool ProcessPathAvailable(ProcessPath path)
{
  switch (path)
  {
    case ProcessPath::kPlain: return true;
#if defined(__x86_64__)
    case ProcessPath::kSse2: return true;
#endif
#if defined(TARNVEL_WIDE_PATHS)
    case ProcessPath::kAvx2: return __builtin_cpu_supports("avx2");
    case ProcessPath::kAvx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
    // Without __x86_64__ only kPlain is available.
    default: return false;
  }
}

ProcessPath ActiveProcessPath()
{
  static const ProcessPath sPath = ChoosePath();
  return sPath;
}

void ProcessChain(ProcessPath path, const ChainSections& sections, const double* const inputs[2],
                  double* const outputs[2], int nFrames)
{
  // WaveChain's WriteBack relies on every section stepping at least once, so empty blocks must
  // stop here.
  if (nFrames <= 0) return;
  switch (path)
  {
#if defined(__x86_64__)
    case ProcessPath::kSse2: ProcessSse2(sections, inputs, outputs, nFrames); return;
#endif
#if defined(TARNVEL_WIDE_PATHS)
    case ProcessPath::kAvx2: ProcessChainAvx2(sections, inputs, outputs, nFrames); return;
    case ProcessPath::kAvx512: ProcessChainAvx512(sections, inputs, outputs, nFrames); return;
#endif
    // kPlain and any path not compiled into this build land here.
    default: ProcessPlain(sections, inputs, outputs, nFrames); return;
  }
}

// Per frame: high-pass residual, band, low-pass, on the path chosen for this process.
void Tarnvel::ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames)
{
  const ChainSections sections = {
    {&mHPSpringL, &mHPSpringR}, {&mBandSpringL, &mBandSpringR}, {&mLPSpringL, &mLPSpringR}};
  ProcessChain(ActiveProcessPath(), sections, inputs, outputs, nFrames);
}
