#pragma once
// Watches render calls for heap allocations and locks. The validator program
// defines malloc, free and pthread_mutex_lock itself; a module it loads
// resolves those names to the program's definitions, so every allocation or
// lock the module makes on the rendering thread is seen here.
//
// The first mutex a render call takes is the plug-in mutex (the framework
// takes it on entry); any other mutex counts as a foreign lock.

#include <cstdint>

namespace validator {

struct RtTotals
{
  uint64_t calls = 0;
  uint64_t allocations = 0;
  uint64_t foreignLocks = 0;
};

// False in sanitizer builds, whose runtimes own these functions.
bool RtWatchAvailable();

// Brackets one render call on the calling thread.
class RtWatchScope
{
public:
  RtWatchScope();
  ~RtWatchScope();
  RtWatchScope(const RtWatchScope&) = delete;
  RtWatchScope& operator=(const RtWatchScope&) = delete;
};

RtTotals RtWatchTotals();

} // namespace validator
