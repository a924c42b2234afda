#pragma once
// The validator's checks. Each runs on every loaded module and answers one
// line: passed or not, and its figure.

#include "Subjects.h"

#include <cstdint>
#include <string>
#include <vector>

namespace validator {

struct CheckResult
{
  bool ok = true;
  std::string figure;
  std::vector<std::string> faults; // first few, for the printout

  void Fail(const std::string& what);
};

using Targets = std::vector<Target*>;

CheckResult CheckStateRoundTrip(const Targets& targets, uint64_t seed);
CheckResult CheckInvalidState(const Targets& targets, uint64_t seed);
CheckResult CheckParameterFuzz(const Targets& targets, uint64_t seed);
CheckResult CheckProcessingMatrix(const Targets& targets, uint64_t seed);
CheckResult CheckThreads(const Targets& targets, uint64_t seed);
// Totals of every render call made so far in this run.
CheckResult CheckRealTimeSafety();
CheckResult CheckSilenceTail(const Targets& targets, uint64_t seed);

} // namespace validator
