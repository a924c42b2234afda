/*
 * Runs the validator checks over a list of targets and reports each as a CheckResult: ok, up to
 * eight fault messages, and a one-line figure. Every check except the real-time one seeds a 64-bit
 * Mersenne Twister that drives parameter values, noise and block sizes, and creates fresh
 * instances for each configuration. Buffers gives two input and two output channels, with pointer
 * arrays at any offset. StillSound and AllFinite are the shared tests for a sane state and finite
 * output. The checks cover state round trips, malformed records, parameter extremes, block-cutting
 * independence, concurrent use against editor drags, watched render totals, and a silent tail.
 */
#include "Checks.h"

#include "RtWatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

namespace validator {

// Any failure clears ok, but only the first eight messages are kept, so repeated faults cannot
// grow the list without bound.
void CheckResult::Fail(const std::string& what)
{
  ok = false;
  if (faults.size() < 8) faults.push_back(what);
}

namespace {

using Rng = std::mt19937_64;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
  // Text longer than 511 characters is cut off by vsnprintf, which still terminates the buffer.
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Configuration 0 is named 1-1, and every other configuration is named 2-2.
const char* ConfigName(int config) { return config == 0 ? "1-1" : "2-2"; }

double Uniform(Rng& rng, double lo = 0.0, double hi = 1.0)
{
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

int UniformInt(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Audio buffers for up to two channels.
struct Buffers
{
  // Both channels are always allocated, so an instance with one channel can be handed the same
  // two-pointer arrays.
  explicit Buffers(size_t frames)
    : in{std::vector<double>(frames), std::vector<double>(frames)}, out{std::vector<double>(frames),
                                                                        std::vector<double>(frames)}
  {}
  // Fills only the first frames samples of each input channel; later samples keep their old
  // values.
  void Noise(Rng& rng, double amplitude, size_t frames)
  {
    for (auto& ch : in)
      for (size_t i = 0; i < frames; ++i) ch[i] = amplitude * Uniform(rng, -1.0, 1.0);
  }
  // The pointer arrays are members, so the returned pointer is only good until the next In or Out
  // call on the same Buffers moves them.
  const double* const* In(size_t at)
  {
    inPtr[0] = in[0].data() + at;
    inPtr[1] = in[1].data() + at;
    return inPtr;
  }
  double* const* Out(size_t at)
  {
    outPtr[0] = out[0].data() + at;
    outPtr[1] = out[1].data() + at;
    return outPtr;
  }
  std::vector<double> in[2], out[2];
  const double* inPtr[2] = {};
  double* outPtr[2] = {};
};

// Scans outputs [at, at + n) of the first channels channels. When peak is given, it takes the
// running maximum magnitude and is never reset here, so callers can gather it over many blocks.
bool AllFinite(const Buffers& b, int channels, size_t at, size_t n, double* peak = nullptr)
{
  for (int c = 0; c < channels; ++c)
    for (size_t i = at; i < at + n; ++i)
    {
      const double v = b.out[c][i];
      if (!std::isfinite(v)) return false;
      if (peak) *peak = std::max(*peak, std::fabs(v));
    }
  return true;
}

void RandomParams(Instance& inst, Rng& rng, bool extremes)
{
  for (int p = 0; p < kNumParams; ++p)
  {
    // Without extremes every value is uniform in [0, 1]. With extremes, each parameter is uniform,
    // 0 or 1 with equal odds.
    const int mode = extremes ? UniformInt(rng, 0, 2) : 0;
    inst.SetParam(p, mode == 0 ? Uniform(rng) : mode == 1 ? 0.0 : 1.0);
  }
}

// After anything the instance was handed: its state holds values in range,
// and a block of noise comes out finite.
bool StillSound(Target& t, Instance& inst, Rng& rng, std::string* why)
{
  std::vector<unsigned char> record;
  if (!inst.Save(&record))
  {
    *why = "state no longer saves";
    return false;
  }
  const std::vector<double> v = StateValues(record);
  // The test is written negated so that a NaN, which fails every comparison, counts as out of
  // range.
  for (int p = 0; p < kNumParams; ++p)
    if (!(v[p] >= t.mMin[p] && v[p] <= t.mMax[p]))
    {
      *why = Format("parameter %d holds %g, outside [%g, %g]", p + 1, v[p], t.mMin[p], t.mMax[p]);
      return false;
    }
  Buffers b(64);
  b.Noise(rng, 0.5, 64);
  // Renders 64 frames of half-scale noise out of place at offset 0.
  if (!inst.Render(b.In(0), b.Out(0), 64, false) || !AllFinite(b, inst.NumOut(), 0, 64))
  {
    *why = "output not finite afterwards";
    return false;
  }
  return true;
}

} // namespace

// Keeps one instance a per configuration and makes a fresh b each round. A's random state is
// saved, loaded into b and saved again, and the two records must be byte-identical. Each must then
// compare equal on the other instance, and a record with one value moved across its range must
// compare unequal. Only a round that passes all of this counts as good.
CheckResult CheckStateRoundTrip(const Targets& targets, uint64_t seed)
{
  CheckResult res;
  Rng rng(seed);
  constexpr int kRounds = 12;
  std::string figure;
  for (Target* t : targets)
  {
    int good = 0, total = 0;
    for (int config = 0; config < t->NumConfigs(); ++config)
    {
      auto a = t->Create(config, 48000.0);
      for (int round = 0; round < kRounds; ++round, ++total)
      {
        auto b = t->Create(config, 48000.0);
        if (!a || !b)
        {
          res.Fail(Format("%s %s: no instance", t->Name(), ConfigName(config)));
          continue;
        }
        // Rounds 3, 7 and 11 use extremes, so the ends of the ranges are covered.
        RandomParams(*a, rng, round % 4 == 3);
        std::vector<unsigned char> first, second;
        if (!a->Save(&first) || b->Load(first) != 0 || !b->Save(&second))
        {
          res.Fail(Format("%s %s round %d: save or load refused", t->Name(), ConfigName(config), round));
          continue;
        }
        if (first != second)
        {
          res.Fail(Format("%s %s round %d: saved again, %zu bytes differ from %zu", t->Name(), ConfigName(config),
                          round, second.size(), first.size()));
          continue;
        }
        bool equalB = false, equalA = false, equalChanged = true;
        // Moving one value to the other end of its range must be told apart.
        const int p = UniformInt(rng, 0, kNumParams - 1);
        std::vector<double> v = StateValues(first);
        // A value above mid-range goes to the minimum and any other goes to the maximum: on [0,
        // 10], 7 becomes 0 and 4 becomes 10.
        v[p] = v[p] - t->mMin[p] > (t->mMax[p] - t->mMin[p]) / 2 ? t->mMin[p] : t->mMax[p];
        std::vector<unsigned char> changed = a->MakeRecord(StateBytes(v));
        // equalChanged starts true, so a compare that returns 0 but never sets the flag fails
        // instead of passing.
        if (b->Compare(first, &equalB) != 0 || a->Compare(second, &equalA) != 0 ||
            b->Compare(changed, &equalChanged) != 0 || !equalA || !equalB || equalChanged)
        {
          res.Fail(Format("%s %s round %d: compare says %s/%s, changed %s", t->Name(), ConfigName(config), round,
                          equalA ? "equal" : "differs", equalB ? "equal" : "differs",
                          equalChanged ? "equal" : "differs"));
          continue;
        }
        ++good;
      }
    }
    figure +=
      Format("%s%s %d/%d rounds identical bytes and compare equal", figure.empty() ? "" : "; ", t->Name(), good, total);
  }
  res.figure = figure;
  return res;
}

// Feeds one instance per configuration a long series of malformed records. After each one, its
// saved state must stay in range and its output must stay finite. A refusal is allowed and only
// counted. At the end, the original good record must load and save back byte for byte.
CheckResult CheckInvalidState(const Targets& targets, uint64_t seed)
{
  CheckResult res;
  Rng rng(seed);
  std::string figure;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             kInf,
                             -kInf,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max()};
  // Values written over the first four bytes of the good record, running from the most negative to
  // the largest int32.
  const int32_t lyingSizes[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, 7, 55, 56, 57, 95, 97, 151, 153, 1 << 20,
                                std::numeric_limits<int32_t>::max()};
  for (Target* t : targets)
  {
    int cases = 0, refused = 0;
    for (int config = 0; config < t->NumConfigs(); ++config)
    {
      auto inst = t->Create(config, 48000.0);
      if (!inst)
      {
        res.Fail(Format("%s %s: no instance", t->Name(), ConfigName(config)));
        continue;
      }
      RandomParams(*inst, rng, false);
      std::vector<unsigned char> good;
      inst->Save(&good);
      const std::vector<double> values = StateValues(good);
      // Keeps the state part after the header, so it can be cut short and rewrapped with
      // MakeRecord.
      const std::vector<unsigned char> state(good.begin() + kHeaderBytes, good.end());

      // Takes the record by value, so each case works on its own copy.
      auto feed = [&](std::vector<unsigned char> record, const std::string& what) {
        ++cases;
        // Exactly sized copies, so a read or write past the end is caught.
        std::vector<unsigned char> forCompare = record;
        // Load's result only counts refusals, and Compare's answer is ignored; both calls just
        // have to survive the record.
        if (inst->Load(record) != 0) ++refused;
        bool equal = false;
        inst->Compare(forCompare, &equal);
        std::string why;
        if (!StillSound(*t, *inst, rng, &why))
          res.Fail(Format("%s %s, %s: %s", t->Name(), ConfigName(config), what.c_str(), why.c_str()));
      };

      feed({}, "empty record");
      // Feeds every prefix of the good record, from zero bytes up to one byte short of whole.
      for (size_t len = 0; len < good.size(); ++len)
        feed(std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(len)),
             Format("record cut to %zu bytes", len));
      for (size_t len = 0; len < state.size(); ++len)
        feed(inst->MakeRecord(std::vector<unsigned char>(state.begin(), state.begin() + static_cast<long>(len))),
             Format("state of %zu bytes", len));
      {
        std::vector<unsigned char> noise(1 << 20);
        for (auto& byte : noise) byte = static_cast<unsigned char>(rng());
        feed(noise, "1 MiB of random bytes");
        // Copies the four id bytes at offset 20 from the good record. The next step sets the size
        // field to the record length minus the header plus the instance's SizeFieldExtra, so the
        // noise gets past the header tests and on into parsing the state.
        std::memcpy(noise.data() + 20, good.data() + 20, 4);
        feed(noise, "1 MiB of random bytes with our chunk id");
        const int32_t size = static_cast<int32_t>(noise.size()) - kHeaderBytes + inst->SizeFieldExtra();
        std::memcpy(noise.data(), &size, 4);
        feed(noise, "1 MiB of random bytes, id and size field right");
      }
      for (double special : specials)
      {
        for (int p = 0; p < kNumParams; ++p)
        {
          std::vector<double> v = values;
          v[p] = special;
          feed(inst->MakeRecord(StateBytes(v)), Format("parameter %d = %g", p + 1, special));
        }
        feed(inst->MakeRecord(StateBytes(std::vector<double>(kNumParams, special))),
             Format("every parameter %g", special));
      }
      for (int32_t size : lyingSizes)
      {
        std::vector<unsigned char> r = good;
        std::memcpy(r.data(), &size, 4);
        feed(r, Format("size field %d", size));
      }
      {
        std::vector<unsigned char> r = good;
        // Flipping bits of the first id byte gives an id that differs from the instance's own.
        r[20] ^= 0x5A;
        feed(r, "foreign chunk id");
      }
      // Still takes a good state afterwards.
      std::vector<unsigned char> again;
      std::vector<unsigned char> goodCopy = good;
      // Again must equal good byte for byte, so a bad record that left lasting damage shows up
      // here.
      if (inst->Load(goodCopy) != 0 || !inst->Save(&again) || again != good)
        res.Fail(Format("%s %s: a good state no longer round-trips after the bad ones", t->Name(), ConfigName(config)));
    }
    figure += Format("%s%s %d records, %d refused, no crash, finite output after each", figure.empty() ? "" : "; ",
                     t->Name(), cases, refused);
  }
  res.figure = figure;
  return res;
}

// For each configuration, every parameter is first held at 0 and then at 1 while the others are
// random with extremes, over four random-sized blocks each time. Then 400 blocks follow, each
// after one to kNumParams random changes. Every block must be finite, and the figure reports
// blocks, changes and the peak magnitude.
CheckResult CheckParameterFuzz(const Targets& targets, uint64_t seed)
{
  CheckResult res;
  Rng rng(seed);
  std::string figure;
  constexpr int kBlocks = 400;
  constexpr int kMaxBlock = 512;
  for (Target* t : targets)
  {
    int blocks = 0, changes = 0;
    double peak = 0.0;
    for (int config = 0; config < t->NumConfigs(); ++config)
    {
      auto inst = t->Create(config, 48000.0);
      if (!inst)
      {
        res.Fail(Format("%s %s: no instance", t->Name(), ConfigName(config)));
        continue;
      }
      inst->Prepare(kMaxBlock);
      Buffers b(kMaxBlock);
      auto block = [&](int n, const char* what) {
        // Quiet, normal and full-scale input by turns.
        const double amp = std::array<double, 3>{1e-3, 0.5, 1.0}[static_cast<size_t>(UniformInt(rng, 0, 2))];
        b.Noise(rng, amp, static_cast<size_t>(n));
        ++blocks;
        if (!inst->Render(b.In(0), b.Out(0), n, false) ||
            !AllFinite(b, inst->NumOut(), 0, static_cast<size_t>(n), &peak))
          res.Fail(Format("%s %s: output not finite after %s", t->Name(), ConfigName(config), what));
      };
      // Each parameter at each end of its range, the others random.
      for (int p = 0; p < kNumParams; ++p)
        for (double end : {0.0, 1.0})
        {
          RandomParams(*inst, rng, true);
          inst->SetParam(p, end);
          // Counts the full random set plus the pinned value as changes.
          changes += kNumParams + 1;
          for (int i = 0; i < 4; ++i)
            block(UniformInt(rng, 1, kMaxBlock), Format("parameter %d at %g", p + 1, end).c_str());
        }
      // Random changes of random parameters between blocks.
      for (int i = 0; i < kBlocks; ++i)
      {
        const int k = UniformInt(rng, 1, kNumParams);
        for (int j = 0; j < k; ++j)
        {
          const int mode = UniformInt(rng, 0, 2);
          inst->SetParam(UniformInt(rng, 0, kNumParams - 1), mode == 0 ? Uniform(rng) : mode == 1 ? 0.0 : 1.0);
        }
        changes += k;
        block(UniformInt(rng, 1, kMaxBlock), "random changes");
      }
    }
    figure += Format("%s%s %d blocks, %d changes, peak |out| %.3g", figure.empty() ? "" : "; ", t->Name(), blocks,
                     changes, peak);
  }
  res.figure = figure + (res.ok ? ", all finite" : "");
  return res;
}

// For each configuration and rate, a reference instance renders 9000 frames in blocks of 4096.
// Fresh instances with the same settings then render the same input, cut by each block pattern
// both out of place and in place, and must match the reference bit for bit. That gives 5 rates × 8
// patterns × 2 runs per configuration.
CheckResult CheckProcessingMatrix(const Targets& targets, uint64_t seed)
{
  CheckResult res;
  Rng rng(seed);
  const double rates[] = {22050, 44100, 48000, 96000, 192000};
  const int sizes[] = {1, 7, 32, 33, 500, 512, 4096, 0}; // 0: a random size on every call
  constexpr int kMaxBlock = 4096;
  constexpr size_t kFrames = 9000;
  int runs = 0, same = 0;
  // FNV-1a over the bits of every reference output: equal on every processing path.
  uint64_t digest = 0xcbf29ce484222325ull;
  for (Target* t : targets)
    for (int config = 0; config < t->NumConfigs(); ++config)
      for (double rate : rates)
      {
        // One setting and one input for every way of cutting the blocks.
        std::vector<double> fractions(kNumParams);
        for (double& f : fractions) f = Uniform(rng);
        Buffers ref(kFrames), b(kFrames);
        ref.Noise(rng, 0.7, kFrames);
        // Both buffers get the same noise, so only the block cutting differs between runs.
        b.in[0] = ref.in[0];
        b.in[1] = ref.in[1];
        auto make = [&] {
          auto inst = t->Create(config, rate);
          if (inst)
          {
            inst->Prepare(kMaxBlock);
            for (int p = 0; p < kNumParams; ++p) inst->SetParam(p, fractions[p]);
          }
          return inst;
        };
        auto refInst = make();
        if (!refInst)
        {
          res.Fail(Format("%s %s: no instance at %g Hz", t->Name(), ConfigName(config), rate));
          continue;
        }
        // 9000 frames give two blocks of 4096 and a final block of 808.
        for (size_t at = 0; at < kFrames; at += kMaxBlock)
        {
          const size_t n = std::min<size_t>(kMaxBlock, kFrames - at);
          refInst->Render(ref.In(at), ref.Out(at), static_cast<int>(n), false);
        }
        for (int c = 0; c < refInst->NumOut(); ++c)
          for (double x : ref.out[c])
          {
            uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            // Each byte goes in low first: XOR, then a multiply by the FNV prime. The digest
            // carries over all targets, configurations and rates.
            for (int i = 0; i < 8; ++i) digest = (digest ^ ((bits >> (8 * i)) & 0xff)) * 0x100000001b3ull;
          }
        if (!AllFinite(ref, refInst->NumOut(), 0, kFrames))
          res.Fail(Format("%s %s at %g Hz: output not finite", t->Name(), ConfigName(config), rate));
        for (int size : sizes)
          for (bool inPlace : {false, true})
          {
            ++runs;
            auto inst = make();
            // Zeroed so that samples left from the previous run cannot pass as a match.
            std::fill(b.out[0].begin(), b.out[0].end(), 0.0);
            std::fill(b.out[1].begin(), b.out[1].end(), 0.0);
            for (size_t at = 0; at < kFrames;)
            {
              // Size 0 draws a fresh length for each block, and the last block is clipped to what
              // remains. For example, size 500 ends after exactly 18 blocks.
              const size_t n = std::min<size_t>(size ? size : UniformInt(rng, 1, kMaxBlock), kFrames - at);
              inst->Render(b.In(at), b.Out(at), static_cast<int>(n), inPlace);
              at += n;
            }
            bool identical = true;
            // Vector equality compares doubles by value, so a NaN output never counts as
            // identical.
            for (int c = 0; c < inst->NumOut(); ++c) identical &= b.out[c] == ref.out[c];
            if (identical)
              ++same;
            else
              res.Fail(Format("%s %s at %g Hz, blocks of %s, %s: output differs from one long block", t->Name(),
                              ConfigName(config), rate, size ? std::to_string(size).c_str() : "random sizes",
                              inPlace ? "in place" : "out of place"));
          }
      }
  res.figure = Format("%d runs (5 rates x 8 block patterns x in/out of place per module and configuration), %d "
                      "identical to one long block, output digest %016llx",
                      runs, same, static_cast<unsigned long long>(digest));
  return res;
}

// The knob the editor thread drags: "LP Damping", the last parameter, so a
// state that stops one value short leaves it alone. Its place in the editor,
// its frame height and gearing: one pixel is 1/256 of its travel, shape 1.
constexpr int kDraggedParam = kNumParams - 1;
constexpr int kKnobX = 622, kKnobY = 312;
constexpr double kKnobStep = 1.0 / 64.0 / 4.0;

// Opens the editor on the last configuration, then runs a renderer, an automation thread and a
// state loader while this thread drags a knob. Afterwards the dragged parameter must sit exactly
// where the drags put it, every block must render and be finite, and at least one state load must
// have succeeded.
CheckResult CheckThreads(const Targets& targets, uint64_t seed)
{
  CheckResult res;
  std::string figure;
  constexpr int kBlocks = 2000;
  constexpr int kFrames = 32;
  constexpr int kMinDrags = 4000;
  for (Target* t : targets)
  {
    const int config = t->NumConfigs() - 1;
    auto inst = t->Create(config, 48000.0);
    if (!inst)
    {
      res.Fail(Format("%s: no instance", t->Name()));
      continue;
    }
    inst->Prepare(kFrames);
    // The ranges are needed to build states and to compute the expected knob value, so a target
    // without them is skipped.
    if (t->mMin.size() != kNumParams)
    {
      res.Fail(Format("%s: parameter ranges unknown", t->Name()));
      continue;
    }

    // Every knob at half travel to start with.
    std::vector<double> start(kNumParams);
    for (int p = 0; p < kNumParams; ++p) start[p] = t->mMin[p] + 0.5 * (t->mMax[p] - t->mMin[p]);
    std::vector<unsigned char> startRecord = inst->MakeRecord(StateBytes(start));
    if (inst->Load(startRecord) != 0)
    {
      res.Fail(Format("%s: the starting state did not load", t->Name()));
      continue;
    }

    HostWindow* window = inst->OpenEditor();
    if (!window)
    {
      res.Fail(Format("%s: the editor does not open in the host's window", t->Name()));
      continue;
    }

    std::atomic<bool> done{false};
    std::atomic<int> automations{0}, loads{0}, blocks{0};
    bool finite = true, rendered = true;

    std::thread renderer([&] {
      Rng rng(seed);
      Buffers b(kFrames);
      // The renderer does at least 2000 blocks and keeps going until done. The drag loop waits for
      // 2000 blocks, so the two overlap throughout.
      for (int i = 0; i < kBlocks || !done; ++i)
      {
        b.Noise(rng, 0.5, kFrames);
        // These flags are written only by this thread and read only after join.
        rendered &= inst->Render(b.In(0), b.Out(0), kFrames, false);
        finite &= AllFinite(b, inst->NumOut(), 0, kFrames);
        ++blocks;
      }
    });
    // The host's automation of every parameter but the dragged one.
    std::thread automation([&] {
      Rng rng(seed + 1);
      while (!done)
      {
        // Uses indices below kDraggedParam only, so automation never touches the dragged knob.
        inst->Automate(UniformInt(rng, 0, kDraggedParam - 1), Uniform(rng));
        ++automations;
      }
    });
    // States that stop one value short: they load every parameter but the dragged one.
    std::thread loader([&] {
      Rng rng(seed + 2);
      while (!done)
      {
        // Holds kNumParams - 1 values, so loading it leaves the last parameter alone.
        std::vector<double> v(kNumParams - 1);
        for (int p = 0; p < kNumParams - 1; ++p) v[p] = t->mMin[p] + Uniform(rng) * (t->mMax[p] - t->mMin[p]);
        std::vector<unsigned char> r = inst->MakeRecord(StateBytes(v));
        if (inst->Load(r) == 0) ++loads;
      }
    });

    // This thread is the user: it drags the knob up and down inside its
    // travel, one pixel at a time, and redraws the editor now and then. The
    // knob's value follows from the drags alone, since nothing else moves it.
    double knob = 0.5;
    int y = kKnobY, drags = 0;
    bool up = true;
    window->mMouseDown(window->mEditor, kKnobX, y, kHostMouseLeft);
    // The knob bounces between 0.25 and 0.75. Starting at 0.5 it climbs 64 pixels to 0.75, then
    // falls 128 to 0.25, and so on. Every step of 1/256 is exact in binary, so the bounds are hit
    // exactly.
    for (; drags < kMinDrags || blocks < kBlocks; ++drags)
    {
      if (knob >= 0.75)
        up = false;
      else if (knob <= 0.25)
        up = true;
      // Dragging up lowers y and raises the value, one step per pixel.
      y += up ? -1 : 1;
      knob += up ? kKnobStep : -kKnobStep;
      window->mMouseDrag(window->mEditor, kKnobX, y, kHostMouseLeft);
      if (drags % 64 == 0) window->mRedraw(window->mEditor);
    }
    window->mMouseUp(window->mEditor, kKnobX, y, kHostMouseLeft);
    // Done is set only after the mouse is released, and the threads are joined before the editor
    // closes and the state is read.
    done = true;
    renderer.join();
    automation.join();
    loader.join();
    window->mRedraw(window->mEditor);
    inst->CloseEditor();

    std::vector<unsigned char> record;
    // Maps the knob's fraction into the parameter's range: knob 0.5 on [0, 2] gives 1.
    const double expected =
      t->mMin[kDraggedParam] + std::pow(knob, 1.0) * (t->mMax[kDraggedParam] - t->mMin[kDraggedParam]);
    const double got = inst->Save(&record) ? StateValues(record)[kDraggedParam] : std::nan("");
    // Written negated so that a NaN from a failed save also fails. The tolerance scales with the
    // parameter's range.
    if (!(std::fabs(got - expected) <= 1e-12 * (t->mMax[kDraggedParam] - t->mMin[kDraggedParam])))
      res.Fail(Format("%s: a knob moved on the editor was set back: the parameter holds %.10g, the drags give %.10g",
                      t->Name(), got, expected));
    if (!rendered || !finite) res.Fail(Format("%s: %s", t->Name(), rendered ? "output not finite" : "render refused"));
    if (loads.load() == 0) res.Fail(Format("%s: no state load happened during the drags", t->Name()));
    figure +=
      Format("%s%s %d blocks of %d frames against %d knob drags on the editor, %d automations and %d state loads",
             figure.empty() ? "" : "; ", t->Name(), blocks.load(), kFrames, drags, automations.load(), loads.load());
  }
  res.figure = figure + (res.ok ? ", output finite, the dragged knob where the drags put it" : "");
  return res;
}

// Reads the totals the render watch has gathered so far. Without a watch, the check passes with a
// note and no failure.
CheckResult CheckRealTimeSafety()
{
  CheckResult res;
  const RtTotals totals = RtWatchTotals();
  if (!RtWatchAvailable())
  {
    res.figure = "not watched in a sanitizer build";
    return res;
  }
  if (totals.calls == 0) res.Fail("no render call was watched");
  if (totals.allocations)
    res.Fail(Format("%llu heap allocations or frees inside render calls", (unsigned long long)totals.allocations));
  if (totals.foreignLocks)
    res.Fail(
      Format("%llu locks other than the plug-in mutex inside render calls", (unsigned long long)totals.foreignLocks));
  res.figure = Format(
    "%llu render calls watched, %llu heap allocations or frees, %llu locks other than the plug-in mutex",
    (unsigned long long)totals.calls, (unsigned long long)totals.allocations, (unsigned long long)totals.foreignLocks);
  return res;
}

CheckResult CheckSilenceTail(const Targets& targets, uint64_t seed)
{
  CheckResult res;
  Rng rng(seed);
  std::string figure;
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 512;
  // 10 s of loud noise and 60 s of silence in 512-frame blocks: 937 loud blocks and 5625 silent
  // ones.
  constexpr int kLoudBlocks = static_cast<int>(10 * kRate) / kBlock;
  constexpr int kSilentBlocks = static_cast<int>(60 * kRate) / kBlock;
  enum
  {
    kHPDamping = 3,
    kBPWidth = 5,
    kLPDamping = 11
  };
  for (Target* t : targets)
  {
    const int config = t->NumConfigs() - 1;
    auto inst = t->Create(config, kRate);
    if (!inst)
    {
      res.Fail(Format("%s: no instance", t->Name()));
      continue;
    }
    inst->Prepare(kBlock);
    // Longest ringing and the narrowest band.
    inst->SetParam(kHPDamping, 0.0);
    inst->SetParam(kLPDamping, 0.0);
    inst->SetParam(kBPWidth, 0.0);
    Buffers b(kBlock);
    double loud = 0.0, silent = 0.0;
    bool finite = true;
    for (int i = 0; i < kLoudBlocks + kSilentBlocks; ++i)
    {
      const bool isLoud = i < kLoudBlocks;
      // Zero-amplitude noise is written once, at the first silent block. Renders are out of place,
      // so later silent blocks reuse those zeroed inputs.
      if (isLoud)
        b.Noise(rng, 1.0, kBlock);
      else if (i == kLoudBlocks)
        b.Noise(rng, 0.0, kBlock);
      const auto start = std::chrono::steady_clock::now();
      inst->Render(b.In(0), b.Out(0), kBlock, false);
      const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (isLoud ? loud : silent) += spent;
      finite &= AllFinite(b, inst->NumOut(), 0, kBlock);
    }
    // Average silent block time over average loud block time. It is only reported; failures come
    // from subnormal samples and from non-finite output.
    const double ratio = (silent / kSilentBlocks) / (loud / kLoudBlocks);
    if (inst->Subnormals())
      res.Fail(Format("%s: %llu subnormal output samples", t->Name(), (unsigned long long)inst->Subnormals()));
    if (!finite) res.Fail(Format("%s: output not finite", t->Name()));
    figure += Format("%s%s silent/loud cost per block %.2f (%.1f / %.1f us), %llu subnormal samples",
                     figure.empty() ? "" : "; ", t->Name(), ratio, 1e6 * silent / kSilentBlocks,
                     1e6 * loud / kLoudBlocks, (unsigned long long)inst->Subnormals());
  }
  res.figure = figure;
  return res;
}

} // namespace validator
