// The plug-in mutex and the threads that meet in the plug-in: which entries
// wait for the mutex, that the creation lock is another lock, and that the
// values read without the mutex are safe to read (run under ThreadSanitizer
// by scripts/test tsan).

#include "Tarnvel.h"
#include "IGraphics.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using tarnvel::test::WaitFor;
using namespace std::chrono_literals;

std::unique_ptr<Tarnvel> NewPlug()
{
  return std::unique_ptr<Tarnvel>(static_cast<Tarnvel*>(MakePlug(nullptr, nullptr)));
}

struct Entry
{
  const char* name;
  std::function<void(Tarnvel&)> call;
};

// Each entry runs on another thread while this one holds the plug-in mutex.
// An entry that took no lock would finish within the wait; one that takes it
// cannot, however loaded the machine is, so only a missing lock can fail.
TEST(PluginMutex, EntriesWaitWhileAnotherThreadHoldsIt)
{
  static double in0[64], in1[64], out0[64], out1[64];
  const std::vector<Entry> entries = {
    {"OnParamChange", [](Tarnvel& p) { p.OnParamChange(kBPFrequency); }},
    {"OnParamChange, index out of range", [](Tarnvel& p) { p.OnParamChange(kParameterCount); }},
    {"SetParameterFromGUI", [](Tarnvel& p) { p.SetParameterFromGUI(kHPFrequency, 0.5); }},
    {"Reset", [](Tarnvel& p) { p.Reset(); }},
    {"SerializeState",
     [](Tarnvel& p) {
       ByteChunk c;
       p.SerializeState(&c);
     }},
    {"UnserializeState",
     [](Tarnvel& p) {
       ByteChunk c;
       p.SerializeState(&c);
       p.UnserializeState(&c, 0);
     }},
    {"RestorePreset", [](Tarnvel& p) { p.RestorePreset(0); }},
    {"ProcessBuffers",
     [](Tarnvel& p) {
       double* in[2] = {in0, in1};
       double* out[2] = {out0, out1};
       p.ProcessBuffers(in, 2, out, 2, 64);
     }},
    {"LockMutexAndProcessDoubleReplacing",
     [](Tarnvel& p) {
       double* in[2] = {in0, in1};
       double* out[2] = {out0, out1};
       p.LockMutexAndProcessDoubleReplacing(in, out, 64);
     }},
  };
  for (const Entry& e : entries)
  {
    SCOPED_TRACE(e.name);
    auto plug = NewPlug();
    std::atomic<bool> done{false};
    plug->mMutex.Enter();
    std::thread t([&] {
      e.call(*plug);
      done = true;
    });
    EXPECT_FALSE(WaitFor([&] { return done.load(); }, 200ms)) << "finished while the mutex was held";
    plug->mMutex.Leave();
    t.join();
    EXPECT_TRUE(done);
  }
}

// A knob and its parameter change together: while a state load holds the
// mutex and redraws the knobs, a drag cannot move the knob ahead of its
// parameter and then be put back by that redraw.
TEST(PluginMutex, AKnobDragMovesTheKnobOnlyWithTheMutex)
{
  auto plug = NewPlug();
  IGraphics* gui = plug->GetGUI();
  ASSERT_NE(gui, nullptr);
  IControl* knob = gui->GetControl(kHPDamping + 1);
  const double before = knob->GetValue();
  IMouseMod left;
  left.L = true;
  gui->OnMouseDown(125, 312, left);
  plug->mMutex.Enter();
  std::thread drag([&] { gui->OnMouseDrag(125, 300, left); });
  EXPECT_FALSE(WaitFor([&] { return knob->GetValue() != before; }, 200ms)) << "the knob moved without the mutex";
  plug->mMutex.Leave();
  drag.join();
  gui->OnMouseUp(125, 300, left);
  EXPECT_DOUBLE_EQ(knob->GetValue(), before + 12.0 / 64 / 4);
  EXPECT_DOUBLE_EQ(plug->GetParam(kHPDamping)->GetNormalized(), knob->GetValue());
}

TEST(PluginMutex, CreationLockIsAnotherLock)
{
  // A thread holding an instance's mutex does not hold up the creation of others.
  auto plug = NewPlug();
  plug->mMutex.Enter();
  std::atomic<IPlugBase*> made{nullptr};
  std::thread t([&] { made = MakePlug(nullptr, nullptr); });
  t.join();
  plug->mMutex.Leave();
  ASSERT_NE(made.load(), nullptr);
  EXPECT_NE(made.load(), plug.get());
  // The new instance's own mutex is free once MakePlug returned.
  EXPECT_TRUE(made.load()->mMutex.TryEnter());
  made.load()->mMutex.Leave();
  delete made.load();
}

// Knob changes on one thread while another renders and a third reads the
// values back without the mutex (the host's compare, the editor's redraw).
TEST(PluginThreads, UnlockedReadersMeetKnobChangesAndRendering)
{
  auto plug = NewPlug();
  IGraphics* gui = plug->GetGUI();
  ASSERT_NE(gui, nullptr);
  ByteChunk saved;
  ASSERT_TRUE(plug->SerializeState(&saved));
  std::atomic<bool> stop{false};
  std::atomic<int> compares{0}, changes{0};

  std::thread renderer([&] {
    std::vector<double> l(128, 0.1), r(128, -0.1);
    double* io[2] = {l.data(), r.data()};
    while (!stop) plug->ProcessBuffers(io, 2, io, 2, 128);
  });
  std::thread reader([&] {
    while (!stop)
    {
      plug->CompareState(saved.GetBytes(), 0);
      plug->RedrawParamControls();
      ++compares;
    }
  });
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Until both sides have met many times, whichever thread the system runs first.
  for (int i = 0; i < 3000 || compares < 300; ++i)
  {
    plug->SetParameterFromGUI(i % kParameterCount, u(rng));
    if (i % 50 == 0) gui->DrawDirty();
    ++changes;
  }
  stop = true;
  renderer.join();
  reader.join();
  EXPECT_GE(changes, 3000);
  EXPECT_GE(compares, 300);
}

} // namespace
