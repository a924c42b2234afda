// The application's audio callback with the real effect at 48 kHz and a
// device buffer of 512 frames, for signal vector sizes 32 and 16.
//   core_pct:      time per callback over the buffer's duration (512 / 48000 s)
//   overhead_pct:  the callback's time over the effect's ProcessDoubleReplacing
//                  called directly on the same frames in the same blocks
//   framework_pct: the same over the framework's locked entry
//                  (LockMutexAndProcessDoubleReplacing per block): the
//                  callback's own share, without the plug-in mutex
// Target: overhead under 5 %.

#include "AppGlobals.h"
#include "AppState.h"
#include "AudioHost.h"
#include "Denormals.h"
#include "IPlugStandalone.h"
#include "Tarnvel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {
constexpr unsigned int kFrames = 512;
constexpr double kSampleRate = 48000.0;

struct Setup
{
  Setup()
  {
    gState = new AppState;
    gActiveState = new AppState;
    plug.reset(MakePlug(nullptr, &gState->mMidiOutChannel));
    gPluginInstance = plug.get();
    plug->SetSampleRate(kSampleRate);
    in.resize(2 * kFrames);
    out.resize(2 * kFrames);
    // Two detuned tones with some noise, so the resonators keep tracking.
    unsigned int seed = 1;
    for (unsigned int i = 0; i < kFrames; ++i)
    {
      seed = seed * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
      in[i] = 0.5 * std::sin(2.0 * M_PI * 220.0 * i / kSampleRate) + noise;
      in[kFrames + i] = 0.5 * std::sin(2.0 * M_PI * 331.0 * i / kSampleRate) - noise;
    }
  }
  ~Setup()
  {
    gPluginInstance = nullptr;
    plug.reset();
    delete gState;
    delete gActiveState;
  }

  // As after a start, past the silence and the fade-in.
  void Start(uint32_t sigVS)
  {
    gSigVS = sigVS;
    plug->SetBlockSize(static_cast<int>(sigVS));
    gBufIndex = 0;
    gVecElapsed = kSilentCallbacks;
    gFadeMult = 1.0;
  }

  std::unique_ptr<IPlugBase> plug;
  std::vector<double> in, out;
};

Setup& TheSetup()
{
  static Setup s;
  return s;
}

void BM_AudioCallback(benchmark::State& state)
{
  Setup& s = TheSetup();
  s.Start(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state)
  {
    AudioCallback(s.out.data(), s.in.data(), kFrames, 0.0, 0, nullptr);
    benchmark::DoNotOptimize(s.out.data());
    benchmark::ClobberMemory();
  }
}

// Times the callback and the effect called directly, alternately, so that both
// see the same caches and clock.
void BM_CallbackOverDirect(benchmark::State& state)
{
  using Clock = std::chrono::steady_clock;
  Setup& s = TheSetup();
  const uint32_t sigVS = static_cast<uint32_t>(state.range(0));
  s.Start(sigVS);
  double callbackSeconds = 0.0, directSeconds = 0.0, lockedSeconds = 0.0;
  auto blocks = [&](auto&& process) {
    for (unsigned int i = 0; i < kFrames; i += sigVS)
    {
      double* inputs[2] = {s.in.data() + i, s.in.data() + kFrames + i};
      double* outputs[2] = {s.out.data() + i, s.out.data() + kFrames + i};
      process(inputs, outputs);
    }
    benchmark::ClobberMemory();
  };
  auto* plug = static_cast<IPlugStandalone*>(s.plug.get());
  for (auto _ : state)
  {
    const auto t0 = Clock::now();
    AudioCallback(s.out.data(), s.in.data(), kFrames, 0.0, 0, nullptr);
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    {
      ScopedFlushDenormals noDenormals;
      blocks([&](double** in, double** out) { plug->ProcessDoubleReplacing(in, out, static_cast<int>(sigVS)); });
    }
    const auto t2 = Clock::now();
    blocks(
      [&](double** in, double** out) { plug->LockMutexAndProcessDoubleReplacing(in, out, static_cast<int>(sigVS)); });
    const auto t3 = Clock::now();
    callbackSeconds += std::chrono::duration<double>(t1 - t0).count();
    directSeconds += std::chrono::duration<double>(t2 - t1).count();
    lockedSeconds += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["callback_us"] = callbackSeconds / n * 1e6;
  state.counters["core_pct"] = callbackSeconds / n / (kFrames / kSampleRate) * 100.0;
  state.counters["overhead_pct"] = (callbackSeconds - directSeconds) / directSeconds * 100.0;
  state.counters["framework_pct"] = (callbackSeconds - lockedSeconds) / lockedSeconds * 100.0;
}
} // namespace

BENCHMARK(BM_AudioCallback)->Arg(32)->Arg(16);
BENCHMARK(BM_CallbackOverDirect)->Arg(32)->Arg(16);
BENCHMARK_MAIN();
