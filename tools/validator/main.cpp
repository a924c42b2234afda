// tarnvel_validator: loads the RTAS and AAX modules the way their hosts do and
// runs the conformance checks on both. Prints the seed first, then one line
// per check; exits non-zero on any failure.
//   tarnvel_validator --rtas <module.so> --aax <module.so> [--seed N] [--only check,check]

#include "Checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace validator;

namespace {

struct Check
{
  const char* name;
  std::function<CheckResult(const Targets&, uint64_t)> run;
};

// The list and the name are both wrapped in commas, so only whole entries match: "round" does not
// select "round-trip". An empty list selects every check.
bool Wanted(const std::string& only, const char* name)
{
  if (only.empty()) return true;
  return ("," + only + ",").find(std::string(",") + name + ",") != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
  std::string rtasPath, aaxPath, only;
  // Drawn fresh for each run unless --seed is given; it is printed so the run can be replayed.
  uint64_t seed = std::random_device{}();
  // Options come as name-value pairs; a trailing name without a value is left to the argc test
  // below.
  for (int i = 1; i + 1 < argc; i += 2)
  {
    if (!std::strcmp(argv[i], "--rtas"))
      rtasPath = argv[i + 1];
    else if (!std::strcmp(argv[i], "--aax"))
      aaxPath = argv[i + 1];
    else if (!std::strcmp(argv[i], "--seed"))
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--only"))
      only = argv[i + 1];
    else
    {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  // An even argc means an option lacks its value: prog --rtas has argc 2.
  if (argc % 2 == 0 || (rtasPath.empty() && aaxPath.empty()))
  {
    std::fprintf(stderr,
                 "usage: tarnvel_validator --rtas <module.so> --aax <module.so> [--seed N] [--only check,...]\n");
    return 2;
  }
  std::printf("seed %llu (replay with --seed %llu)\n", (unsigned long long)seed, (unsigned long long)seed);

  std::unique_ptr<Target> rtas, aax;
  Targets targets;
  bool ok = true;
  std::string error;
  // A module that fails to load is reported, and the run goes on with the other one.
  if (!rtasPath.empty())
  {
    if ((rtas = LoadRtas(rtasPath, &error)))
      targets.push_back(rtas.get());
    else
    {
      std::printf("FAIL  load RTAS module: %s\n", error.c_str());
      ok = false;
    }
  }
  if (!aaxPath.empty())
  {
    if ((aax = LoadAax(aaxPath, &error)))
      targets.push_back(aax.get());
    else
    {
      std::printf("FAIL  load AAX module: %s\n", error.c_str());
      ok = false;
    }
  }
  // A loaded module without learnt ranges or without configurations stops the run at once, before
  // any check.
  for (Target* t : targets)
    if (t->mMin.size() != kNumParams || t->NumConfigs() < 1)
    {
      std::printf("FAIL  %s module: no instance to check\n", t->Name());
      return 1;
    }

  // The real-time check reports on every render call the others made, so it runs after them.
  const Check checks[] = {
    {"round-trip", CheckStateRoundTrip},
    {"invalid-state", CheckInvalidState},
    {"param-fuzz", CheckParameterFuzz},
    {"matrix", CheckProcessingMatrix},
    {"threads", CheckThreads},
    {"silence-tail", CheckSilenceTail},
    {"rt-safety", [](const Targets&, uint64_t) { return CheckRealTimeSafety(); }},
  };
  // Entries must stay in the same order as checks, since they are matched by position.
  const char* titles[] = {"state round trip", "invalid state", "parameter fuzz",  "processing matrix",
                          "threads",          "silence tail",  "real-time safety"};
  int index = 0;
  for (const Check& c : checks)
  {
    const char* title = titles[index];
    // The seed comes from the position before the --only filter, so a check gets the same seed
    // whether it runs alone or with the rest.
    const uint64_t checkSeed = seed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(++index);
    if (!Wanted(only, c.name)) continue;
    const CheckResult r = c.run(targets, checkSeed);
    std::printf("%s  %-18s %s\n", r.ok ? "PASS" : "FAIL", title, r.figure.c_str());
    for (const std::string& f : r.faults) std::printf("        %s\n", f.c_str());
    std::fflush(stdout);
    // A failed check does not stop the later ones; it only makes the exit status 1.
    ok &= r.ok;
  }
  return ok ? 0 : 1;
}
