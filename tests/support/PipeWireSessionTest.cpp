// The PipeWire session fixture itself: the tone it feeds reaches the sink's
// monitor through a plain link, it comes back after a crash, quantum changes
// reach JACK clients, and it leaves nothing behind.

#include "PipeWireSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace tarnvel::test;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Stands in for a program: the source's capture ports straight into the sink.
bool LinkSourceToSink(const PipeWireSession& pw)
{
  for (const char* ch : {"FL", "FR"})
    if (!pw.Run({"pw-link", std::string(PipeWireSession::kSourceNode) + ":capture_" + ch,
                 std::string(PipeWireSession::kSinkNode) + ":playback_" + ch}))
      return false;
  return true;
}

TEST(PipeWireSessionHelper, ToneReachesTheMonitorAgainAfterACrashAndQuantumReachesJack)
{
  if (const std::string missing = PipeWireSession::Missing(); !missing.empty())
    GTEST_SKIP() << "PipeWire is not installed (missing " << missing << ")";
  fs::path dir;
  {
    const auto t0 = Clock::now();
    PipeWireSession pw("fixture");
    ASSERT_TRUE(pw.Up()) << pw.Error();
    std::printf("[ measured ] session start-up: %.3f s\n", Since(t0));
    dir = pw.Dir();
    ASSERT_TRUE(pw.PlayToneIntoSource(440)) << pw.Error();
    ASSERT_TRUE(LinkSourceToSink(pw));
    {
      auto rec = pw.Record("before");
      EXPECT_GT(rec->Await(false, 0.1, 20s).rms, 0.1);
      std::this_thread::sleep_for(1s);
      const Level heard = rec->Last(1);
      EXPECT_NEAR(heard.hz, 440, 30) << Describe(heard);
    }

    const auto t1 = Clock::now();
    pw.KillPipeWire();
    ASSERT_TRUE(pw.StartPipeWire()) << pw.Error();
    std::printf("[ measured ] PipeWire restart: %.3f s\n", Since(t1));
    ASSERT_TRUE(LinkSourceToSink(pw));
    {
      auto rec = pw.Record("after");
      EXPECT_GT(rec->Await(false, 0.1, 20s).rms, 0.1);
      pw.StopTone();
      EXPECT_LT(rec->Await(true, 1e-4, 10s).rms, 1e-4) << "the tone stops with StopTone";
    }

    for (int q : {256, 64})
    {
      ASSERT_TRUE(pw.SetQuantum(q));
      EXPECT_TRUE(WaitFor([&] { return pw.JackBufferSize() == q; }, 10s)) << "jack_bufsize " << pw.JackBufferSize();
    }
  }
  EXPECT_FALSE(fs::exists(dir)) << "the session's folder is removed";
}

} // namespace
