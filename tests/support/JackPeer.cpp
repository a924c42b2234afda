/*
 * Plays a sine tone into an application over JACK and records what went out and what came back. A
 * background thread opens the client, reopens it after the server goes away, and keeps the
 * application's ports wired to the peer. JACK's process thread fills two sample rings and appends
 * one entry per period to a fixed block log. Other threads read only the entries below the
 * published count, and they copy gapless stretches out of the rings.
 */
#include "JackPeer.h"

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnvel::test {

namespace {
// Both are allocated once in the constructor, so Process never allocates; once the log is full,
// later periods still go into the rings but are not logged.
constexpr size_t kMaxBlocks = 1 << 20; // enough for minutes at 64 frames
constexpr size_t kKeptFrames = 1 << 20; // about 22 s at 48 kHz
} // namespace

JackPeer::JackPeer(std::string serverName, std::string appClient)
  : JackPeer(std::move(serverName), Options(), std::move(appClient))
{}

JackPeer::JackPeer(std::string serverName, Options options, std::string appClient)
  : mServer(std::move(serverName)), mAppClient(std::move(appClient)), mOptions(std::move(options)),
    mPlayed{std::vector<float>(kKeptFrames), std::vector<float>(kKeptFrames)},
    mHeard{std::vector<float>(kKeptFrames), std::vector<float>(kKeptFrames)}, mBlocks(kMaxBlocks)
{
  // Ports that vanish between listing and wiring are expected here.
  jack_set_error_function([](const char*) {});
  // Started last, after every buffer it and the callbacks use exists.
  mThread = std::thread([this] { Run(); });
}

JackPeer::~JackPeer()
{
  mQuit = true;
  mThread.join();
  // A client whose server went away is left alone: closing it can crash
  // inside the JACK library.
  if (mClient && !mGone.load()) jack_client_close(mClient);
}

int JackPeer::Process(uint32_t n, void* arg)
{
  auto* p = static_cast<JackPeer*>(arg);
  // Ring positions count the peer's own frames, not JACK frame time, and wrap every kKeptFrames.
  const uint64_t pos = p->mWritten;
  for (int ch = 0; ch < 2; ++ch)
  {
    auto* buf = static_cast<float*>(jack_port_get_buffer(p->mOut[ch], n));
    // What nobody takes in is kept as silence: the program heard none of it.
    const bool taken = jack_port_connected(p->mOut[ch]) > 0;
    const double step = 2.0 * M_PI * p->mOptions.toneHz[ch] / p->mRate;
    double phase = p->mPhase[ch];
    for (uint32_t i = 0; i < n; ++i)
    {
      buf[i] = static_cast<float>(0.5 * std::sin(phase));
      p->mPlayed[ch][(pos + i) % kKeptFrames] = taken ? buf[i] : 0.f;
      phase += step;
    }
    // Advanced from the stored phase and wrapped to one turn, so it does not grow without bound.
    p->mPhase[ch] = std::fmod(p->mPhase[ch] + step * n, 2.0 * M_PI);
  }
  float peak = 0.f, spread = 0.f;
  for (int ch = 0; ch < 2; ++ch)
  {
    const auto* buf = static_cast<const float*>(jack_port_get_buffer(p->mIn[ch], n));
    float lo = n ? buf[0] : 0.f, hi = lo;
    for (uint32_t i = 0; i < n; ++i)
    {
      peak = std::max(peak, std::fabs(buf[i]));
      lo = std::min(lo, buf[i]);
      hi = std::max(hi, buf[i]);
      p->mHeard[ch][(pos + i) % kKeptFrames] = buf[i];
    }
    spread = std::max(spread, hi - lo);
  }
  p->mWritten += n;
  const size_t k = p->mCount.load(std::memory_order_relaxed);
  if (k < kMaxBlocks)
  {
    p->mBlocks[k] = {Clock::now(), jack_last_frame_time(p->mClient), n, peak, spread, pos};
    // The release store publishes the filled entry to readers that load the count with acquire.
    p->mCount.store(k + 1, std::memory_order_release);
  }
  const int every = p->mOverrunEvery.load(std::memory_order_relaxed);
  // Every Nth period sleeps for three periods' time: 3000000 × 256 / 48000 µs is 16 ms for 256
  // frames at 48 kHz.
  if (every > 0 && ++p->mPeriods % static_cast<uint64_t>(every) == 0)
    std::this_thread::sleep_for(std::chrono::microseconds(3000000ull * n / p->mRate));
  return 0;
}

int JackPeer::BufferSize(uint32_t, void*)
{
  return 0; // Process takes any size
}

// Runs on server shutdown; Run then drops the client without closing it.
void JackPeer::ServerGone(void* arg) { static_cast<JackPeer*>(arg)->mGone = true; }

bool JackPeer::Open()
{
  jack_status_t status;
  jack_client_t* c =
    jack_client_open(mOptions.client.c_str(), jack_options_t(JackNoStartServer | JackServerName), &status, mServer.c_str());
  if (!c) return false;
  mRate = jack_get_sample_rate(c);
  for (int ch = 0; ch < 2; ++ch)
  {
    const std::string n = std::to_string(ch + 1);
    mOut[ch] = jack_port_register(c, ("out" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    mIn[ch] = jack_port_register(c, ("in" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  }
  // Callbacks are set and mClient is stored before activation, because Process reads mClient for
  // the frame time as soon as the client is active.
  jack_set_process_callback(c, Process, this);
  jack_set_buffer_size_callback(c, BufferSize, this);
  jack_on_shutdown(c, ServerGone, this);
  mGone = false;
  mClient = c;
  if (jack_activate(c) != 0) return false;
  ++mOpens;
  return true;
}

// Every application port pair that is not wired to the peer yet gets wired:
// the application's outputs into the peer, the peer's tone into its inputs,
// and nothing else into its inputs.
void JackPeer::Wire()
{
  // For client "app" this matches "app:outport 0" and also "app-2:inport_1": any client name that
  // starts with it, up to the colon.
  const std::string pattern = "^" + mAppClient + "[^:]*:";
  bool there = false;
  for (const char* kind : {"outport", "inport"})
  {
    const bool appOut = std::strcmp(kind, "outport") == 0;
    // "inport 0" (the application), "inport_0" (LV2 hosts, which name ports by symbol).
    const char** ports = jack_get_ports(mClient, (pattern + kind + "[ _][01]$").c_str(), JACK_DEFAULT_AUDIO_TYPE, 0);
    if (!ports) continue;
    there = true;
    for (const char** p = ports; *p; ++p)
    {
      // The pattern ends in 0 or 1, so "outport 1" goes into the peer's in2.
      const int ch = (*p)[std::strlen(*p) - 1] - '0';
      jack_port_t* mine = appOut ? mIn[ch] : mOut[ch];
      jack_port_t* theirs = jack_port_by_name(mClient, *p);
      // Existing links are skipped, so each pass adds only what is missing; with wiring off the
      // ports are still searched to set mAppThere.
      if (!mOptions.wire || !theirs || jack_port_connected_to(mine, *p)) continue;
      if (appOut)
        jack_connect(mClient, *p, jack_port_name(mine));
      else
      {
        if (const char** feeds = jack_port_get_all_connections(mClient, theirs))
        {
          for (const char** f = feeds; *f; ++f) jack_disconnect(mClient, *f, *p);
          jack_free(feeds);
        }
        jack_connect(mClient, jack_port_name(mine), *p);
      }
    }
    jack_free(ports);
  }
  mAppThere = there;
}

void JackPeer::Run()
{
  while (!mQuit.load())
  {
    if (mGone.load())
    {
      // Clearing mClient makes the next pass reopen, which joins a restarted server.
      mClient = nullptr; // left alone, see the destructor
      mAppThere = false;
    }
    if (!mClient)
      Open();
    else
      Wire();
    std::this_thread::sleep_for(std::chrono::milliseconds(mClient ? 20 : 100));
  }
}

std::vector<JackPeer::Block> JackPeer::Blocks() const
{
  const size_t n = mCount.load(std::memory_order_acquire);
  // Entries below the count are written once and never changed, so this copy is consistent.
  return std::vector<Block>(mBlocks.begin(), mBlocks.begin() + static_cast<long>(n));
}

std::optional<JackPeer::Block> JackPeer::FirstSound(Clock::time_point since, uint32_t frames, float threshold) const
{
  const size_t n = mCount.load(std::memory_order_acquire);
  for (size_t k = 0; k < n; ++k)
  {
    const Block& b = mBlocks[k];
    // A frames value of 0 accepts any period size; the earliest match is returned.
    if (b.when >= since && (frames == 0 || b.frames == frames) && b.peak > threshold) return b;
  }
  return std::nullopt;
}

std::optional<JackPeer::Block> JackPeer::WaitForSound(Clock::time_point since, std::chrono::milliseconds limit,
                                                      uint32_t frames, float threshold) const
{
  const auto end = Clock::now() + limit;
  for (;;)
  {
    if (auto b = FirstSound(since, frames, threshold)) return b;
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<JackPeer::Stretch> JackPeer::SoundStretch(Clock::time_point since, size_t after, float threshold) const
{
  const size_t n = mCount.load(std::memory_order_acquire);
  size_t first = n;
  for (size_t k = 0; k < n && first == n; ++k)
    if (mBlocks[k].when >= since && mBlocks[k].peak > threshold) first = k;
  if (first == n) return std::nullopt;
  // Gapless: each period follows the one before in frame time, at one size.
  auto follows = [&](size_t k) {
    // For 256-frame periods at frame 1000, one at 1256 follows; one at 1600, or one of another
    // size, ends the stretch.
    return mBlocks[k].frames == mBlocks[k - 1].frames &&
           mBlocks[k].frame == mBlocks[k - 1].frame + mBlocks[k - 1].frames;
  };
  size_t begin = first, end = first + 1;
  while (begin > 0 && mBlocks[begin - 1].when >= since && follows(begin)) --begin;
  while (end < n && follows(end)) ++end;
  const Block& last = mBlocks[end - 1];
  const uint64_t written = last.pos + last.frames;
  // Half the ring at most, so what is copied is not overwritten meanwhile.
  while (begin < first && written - mBlocks[begin].pos > kKeptFrames / 2) ++begin;
  const Block& b0 = mBlocks[begin];
  const uint64_t frames = written - b0.pos;
  Stretch s;
  s.start = static_cast<int64_t>(b0.frame);
  s.period = b0.frames;
  // Inside a gapless stretch, ring position and frame time advance together, so this offset holds
  // in both.
  const uint64_t soundAt = mBlocks[first].pos - b0.pos;
  // Too little after the sound so far gives nothing, which WaitForSoundStretch retries as more
  // periods arrive.
  if (frames < soundAt + after || frames > kKeptFrames / 2) return std::nullopt;
  for (int ch = 0; ch < 2; ++ch)
  {
    s.played[ch].resize(frames);
    s.heard[ch].resize(frames);
    for (uint64_t i = 0; i < frames; ++i)
    {
      s.played[ch][i] = mPlayed[ch][(b0.pos + i) % kKeptFrames];
      s.heard[ch][i] = mHeard[ch][(b0.pos + i) % kKeptFrames];
    }
  }
  s.sound = s.start + static_cast<int64_t>(soundAt);
  // Narrows the sound time to the first sample above threshold in the loud period.
  for (uint32_t i = 0; i < mBlocks[first].frames; ++i)
    if (std::fabs(s.heard[0][soundAt + i]) > threshold || std::fabs(s.heard[1][soundAt + i]) > threshold)
    {
      s.sound += i;
      break;
    }
  return s;
}

std::optional<JackPeer::Stretch> JackPeer::WaitForSoundStretch(Clock::time_point since,
                                                               std::chrono::milliseconds limit, size_t after,
                                                               float threshold) const
{
  const auto end = Clock::now() + limit;
  for (;;)
  {
    if (auto s = SoundStretch(since, after, threshold)) return s;
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

} // namespace tarnvel::test
