/*
 * Counts heap allocations and foreign lock acquisitions made on a thread while an RtWatchScope is
 * alive. The scope raises a thread-local flag. The replacement malloc family, free and pthread
 * lock functions defined below check that flag before forwarding to glibc or to the next
 * definition that dlsym finds. The counters are process-wide atomics, so RtWatchTotals covers
 * every thread and every render call so far. Without the build flag only the scope and the totals
 * remain, and nothing is counted but calls.
 */
#include "RtWatch.h"

#include <atomic>

#if TARNVEL_VALIDATOR_RT_WATCH
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#endif

namespace validator {

namespace {

// Plain thread-locals without constructors: reading them never allocates.
thread_local bool tInRender = false;
thread_local void* tPluginMutex = nullptr;
std::atomic<uint64_t> gCalls{0}, gAllocations{0}, gForeignLocks{0};

} // namespace

RtWatchScope::RtWatchScope()
{
  // Cleared on each entry so that the first lock of this render call, not one from an earlier
  // call, becomes the plug-in mutex.
  tPluginMutex = nullptr;
  tInRender = true;
}

RtWatchScope::~RtWatchScope()
{
  tInRender = false;
  // Counted on exit, so a call still running when RtWatchTotals is read is not yet among the
  // calls.
  gCalls.fetch_add(1, std::memory_order_relaxed);
}

// The three counters are read one at a time, not as a single snapshot.
RtTotals RtWatchTotals() { return {gCalls.load(), gAllocations.load(), gForeignLocks.load()}; }

#if TARNVEL_VALIDATOR_RT_WATCH

bool RtWatchAvailable() { return true; }

namespace {

void NoteAllocation()
{
  if (tInRender) gAllocations.fetch_add(1, std::memory_order_relaxed);
}

void NoteLock(void* mutex)
{
  if (!tInRender) return;
  // Repeated locks of the plug-in mutex are never counted: locks on A, A, B give one foreign lock.
  if (!tPluginMutex)
    tPluginMutex = mutex;
  else if (mutex != tPluginMutex)
    gForeignLocks.fetch_add(1, std::memory_order_relaxed);
}

template <typename Fn>
Fn Next(std::atomic<Fn>& slot, const char* name)
{
  // The real function is looked up on first use and cached; later calls only load the pointer.
  Fn fn = slot.load(std::memory_order_acquire);
  if (!fn)
  {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    slot.store(fn, std::memory_order_release);
  }
  return fn;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
std::atomic<MutexFn> gLock{nullptr}, gTryLock{nullptr};
std::atomic<RwFn> gRdLock{nullptr}, gWrLock{nullptr};

} // namespace

#else

bool RtWatchAvailable() { return false; }

#endif

} // namespace validator

#if TARNVEL_VALIDATOR_RT_WATCH

// glibc's own entry points behind the standard names.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

// Calls glibc's internal entry points directly, so forwarding an allocation needs no symbol
// lookup.
void* malloc(size_t n)
{
  validator::NoteAllocation();
  return __libc_malloc(n);
}

void* calloc(size_t n, size_t size)
{
  validator::NoteAllocation();
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n)
{
  validator::NoteAllocation();
  return __libc_realloc(p, n);
}

void* memalign(size_t alignment, size_t n)
{
  validator::NoteAllocation();
  return __libc_memalign(alignment, n);
}

void* aligned_alloc(size_t alignment, size_t n)
{
  validator::NoteAllocation();
  return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n)
{
  validator::NoteAllocation();
  // Counted before validation; alignment 24 on a 64-bit build passes the multiple-of-8 test, but
  // 24 & 23 = 16, so it returns EINVAL.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, n);
  // A zero-byte request that yields null still succeeds and stores null.
  if (!p && n) return ENOMEM;
  *out = p;
  return 0;
}

void free(void* p)
{
  // Releasing memory on the audio thread is as bad as taking it.
  if (p) validator::NoteAllocation();
  __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
  validator::NoteLock(m);
  return validator::Next(validator::gLock, "pthread_mutex_lock")(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m)
{
  validator::NoteLock(m);
  return validator::Next(validator::gTryLock, "pthread_mutex_trylock")(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
  validator::NoteLock(l);
  return validator::Next(validator::gRdLock, "pthread_rwlock_rdlock")(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
  validator::NoteLock(l);
  return validator::Next(validator::gWrLock, "pthread_rwlock_wrlock")(l);
}
}

#endif
