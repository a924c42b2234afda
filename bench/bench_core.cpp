// Cost of the effect's processing path.
//
//  BM_ProcessBuffers/N   stereo through IPlugBase::ProcessBuffers, N frames per block,
//                        on the process's path (TARNVEL_PROCESS_PATH forces one; the
//                        label names it)
//  BM_Path_<name>/N      the same chain on each path this CPU runs, called directly
//                        with denormals flushed as the framework entry does
//  BM_PlainLoop/N        baseline: the same arithmetic as a plain per-channel loop
//                        of out-of-line Step / StepBand calls
//  BM_SilenceTail        extreme settings, loud noise then a long silent tail;
//                        reports the silent part's cost per frame (thread CPU time)
//                        relative to the loud part
//
// Counters: frames_per_second, and rtf_48k (seconds of 48 kHz stereo audio
// processed per second of run time).
#include "Denormals.h"
#include "ProcessChain.h"
#include "Tarnvel.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kHostRate = 48000.0;

std::unique_ptr<Tarnvel> NewPlug()
{
  return std::unique_ptr<Tarnvel>(static_cast<Tarnvel*>(MakePlug(nullptr, nullptr)));
}

void SetParam(Tarnvel& p, int idx, double value)
{
  p.GetParam(idx)->Set(value);
  p.OnParamChange(idx);
}

// A plausible mid-range setting, away from every default.
void SetRealistic(Tarnvel& p)
{
  const double values[kParameterCount] = {120.0, 400.0, 5.0, 0.5, 1800.0, 700.0, 60.0, 30.0, 700.0, 300.0, 2.0, 0.8};
  for (int i = 0; i < kParameterCount; ++i) SetParam(p, i, values[i]);
}

// Longest damping and the narrowest band: the slowest-decaying tail.
void SetExtreme(Tarnvel& p)
{
  SetRealistic(p);
  SetParam(p, kHPDamping, p.GetParam(kHPDamping)->GetMin());
  SetParam(p, kLPDamping, p.GetParam(kLPDamping)->GetMin());
  SetParam(p, kBPWidth, p.GetParam(kBPWidth)->GetMin());
  SetParam(p, kBPGain, 100.0);
  SetParam(p, kHPEnergyCurve, p.GetParam(kHPEnergyCurve)->GetMin());
  SetParam(p, kLPEnergyCurve, p.GetParam(kLPEnergyCurve)->GetMin());
}

struct StereoBuffers
{
  explicit StereoBuffers(int n) : in{Noise(n, 1u), Noise(n, 2u)}, out{std::vector<double>(n), std::vector<double>(n)} {}

  static std::vector<double> Noise(int n, unsigned seed)
  {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) x = u(rng);
    return v;
  }

  double* inPtr[2] = {};
  double* outPtr[2] = {};
  std::vector<double> in[2], out[2];

  double** Inputs()
  {
    inPtr[0] = in[0].data();
    inPtr[1] = in[1].data();
    return inPtr;
  }
  double** Outputs()
  {
    outPtr[0] = out[0].data();
    outPtr[1] = out[1].data();
    return outPtr;
  }
};

void SetRateCounters(benchmark::State& state, double framesPerIteration)
{
  const double frames = framesPerIteration * static_cast<double>(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["rtf_48k"] = benchmark::Counter(frames / kHostRate, benchmark::Counter::kIsRate);
}

// Runs a few crossing windows so the resonators move before timing starts.
void WarmUp(Tarnvel& p, StereoBuffers& b, int blockSize)
{
  for (int done = 0; done < 30000; done += blockSize) p.ProcessBuffers(b.Inputs(), 2, b.Outputs(), 2, blockSize);
}

void BM_ProcessBuffers(benchmark::State& state)
{
  const int blockSize = static_cast<int>(state.range(0));
  auto plug = NewPlug();
  plug->SetBlockSize(blockSize);
  SetRealistic(*plug);
  StereoBuffers b(blockSize);
  WarmUp(*plug, b, blockSize);
  for (auto _ : state)
  {
    plug->ProcessBuffers(b.Inputs(), 2, b.Outputs(), 2, blockSize);
    benchmark::DoNotOptimize(b.out[0].data());
    benchmark::DoNotOptimize(b.out[1].data());
    benchmark::ClobberMemory();
  }
  SetRateCounters(state, blockSize);
  state.SetLabel(ProcessPathName(ActiveProcessPath()));
}
BENCHMARK(BM_ProcessBuffers)->Arg(32)->Arg(512);

void BM_Path(benchmark::State& state, ProcessPath path)
{
  const int blockSize = static_cast<int>(state.range(0));
  auto plug = NewPlug();
  SetRealistic(*plug);
  StereoBuffers b(blockSize);
  WarmUp(*plug, b, blockSize);
  const ChainSections sections = {{&plug->mHPSpringL, &plug->mHPSpringR},
                                  {&plug->mBandSpringL, &plug->mBandSpringR},
                                  {&plug->mLPSpringL, &plug->mLPSpringR}};
  for (auto _ : state)
  {
    ScopedFlushDenormals noDenormals;
    ProcessChain(path, sections, b.Inputs(), b.Outputs(), blockSize);
    benchmark::DoNotOptimize(b.out[0].data());
    benchmark::DoNotOptimize(b.out[1].data());
    benchmark::ClobberMemory();
  }
  SetRateCounters(state, blockSize);
}

[[maybe_unused]] const bool kPathsRegistered = [] {
  for (ProcessPath path : kProcessPaths)
    if (ProcessPathAvailable(path))
      benchmark::RegisterBenchmark((std::string("BM_Path_") + ProcessPathName(path)).c_str(), BM_Path, path)
        ->Arg(32)
        ->Arg(512);
  return true;
}();

// The baseline keeps the section calls out of line, as a straightforward
// implementation would compile them.
[[gnu::noinline]] double PlainStep(ResoSpring& s, double x) { return s.Step(x); }
[[gnu::noinline]] double PlainStepBand(ResoSpring& s, double x) { return s.StepBand(x); }

void PlainBlock(ResoSpring (&hp)[2], ResoSpring (&band)[2], ResoSpring (&lp)[2], double** in, double** out, int n)
{
  for (int c = 0; c < 2; ++c)
    for (int s = 0; s < n; ++s)
    {
      const double x = in[c][s];
      out[c][s] = PlainStep(lp[c], PlainStepBand(band[c], x - PlainStep(hp[c], x)));
    }
}

void BM_PlainLoop(benchmark::State& state)
{
  const int blockSize = static_cast<int>(state.range(0));
  auto plug = NewPlug();
  SetRealistic(*plug);
  StereoBuffers b(blockSize);
  WarmUp(*plug, b, blockSize);
  ResoSpring hp[2] = {plug->mHPSpringL, plug->mHPSpringR};
  ResoSpring band[2] = {plug->mBandSpringL, plug->mBandSpringR};
  ResoSpring lp[2] = {plug->mLPSpringL, plug->mLPSpringR};
  for (auto _ : state)
  {
    ScopedFlushDenormals noDenormals; // as the framework entry does
    PlainBlock(hp, band, lp, b.Inputs(), b.Outputs(), blockSize);
    benchmark::DoNotOptimize(b.out[0].data());
    benchmark::DoNotOptimize(b.out[1].data());
    benchmark::ClobberMemory();
  }
  SetRateCounters(state, blockSize);
}
BENCHMARK(BM_PlainLoop)->Arg(32)->Arg(512);

// Each iteration: one second of loud noise, then a long silent tail, both
// through ProcessBuffers in 512-frame blocks, timed apart. The tail runs long
// enough for the filter states to decay into the subnormal range.
void BM_SilenceTail(benchmark::State& state)
{
  constexpr int kBlock = 512;
  constexpr int kLoudBlocks = 94; // about 1 s at 48 kHz
  constexpr int kSilentBlocks = 20000; // about 213 s
  // Thread CPU time: on a loaded machine, wall time counts other processes' turns.
  const auto cpuNow = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  };

  auto plug = NewPlug();
  plug->SetBlockSize(kBlock);
  SetExtreme(*plug);
  StereoBuffers loud(kBlock);
  for (auto& ch : loud.in)
    for (double& x : ch) x *= 2.0; // up to +-1
  StereoBuffers silent(kBlock);
  for (auto& ch : silent.in) std::fill(ch.begin(), ch.end(), 0.0);
  WarmUp(*plug, loud, kBlock);

  double loudSeconds = 0.0, silentSeconds = 0.0;
  for (auto _ : state)
  {
    const double t0 = cpuNow();
    for (int i = 0; i < kLoudBlocks; ++i) plug->ProcessBuffers(loud.Inputs(), 2, loud.Outputs(), 2, kBlock);
    const double t1 = cpuNow();
    for (int i = 0; i < kSilentBlocks; ++i) plug->ProcessBuffers(silent.Inputs(), 2, silent.Outputs(), 2, kBlock);
    const double t2 = cpuNow();
    benchmark::DoNotOptimize(silent.out[0].data());
    loudSeconds += t1 - t0;
    silentSeconds += t2 - t1;
  }
  const double loudPerFrame = loudSeconds / (static_cast<double>(state.iterations()) * kLoudBlocks * kBlock);
  const double silentPerFrame = silentSeconds / (static_cast<double>(state.iterations()) * kSilentBlocks * kBlock);
  state.counters["loud_ns_per_frame"] = loudPerFrame * 1e9;
  state.counters["silent_ns_per_frame"] = silentPerFrame * 1e9;
  state.counters["silent_over_loud"] = silentPerFrame / loudPerFrame;
  state.SetLabel(ProcessPathName(ActiveProcessPath()));
}
BENCHMARK(BM_SilenceTail)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
