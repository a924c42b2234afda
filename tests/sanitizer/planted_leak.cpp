// Leaks on purpose, for the harness test: the sanitizer runs must still fail
// on a leak in the project's code, and must not on one made inside libdb.
//   planted_leak plain          a leak in our own function
//   planted_leak jack-callback  a leak in our JACK process callback, on
//                               libjack's thread (server: JACK_DEFAULT_SERVER)
//   planted_leak libdb          a block from libdb's own allocator
#include <jack/jack.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Stored and overwritten through a volatile, so the compiler keeps the
// allocation and nothing points at it at exit.
char* volatile gSink = nullptr;
std::atomic<bool> gLeaked{false};

__attribute__((noinline)) void LeakInProjectCode()
{
  gSink = new char[40];
  gSink = nullptr;
}

__attribute__((noinline)) int LeakInProcessCallback(jack_nframes_t, void*)
{
  if (!gLeaked.exchange(true))
  {
    gSink = new char[56];
    gSink = nullptr;
  }
  return 0;
}

int LeakInJackCallback()
{
  jack_client_t* c = jack_client_open("tarnvel-planted-leak", JackNoStartServer, nullptr);
  if (!c)
  {
    std::fprintf(stderr, "no JACK server\n");
    return 2;
  }
  jack_set_process_callback(c, LeakInProcessCallback, nullptr);
  if (jack_activate(c) != 0) return 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gLeaked.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  jack_client_close(c);
  if (!gLeaked.load())
  {
    std::fprintf(stderr, "the process callback never ran\n");
    return 2;
  }
  return 0;
}

int LeakInLibdb()
{
  // libjack has loaded libdb already; this finds the same copy.
  void* db = dlopen("libdb-5.3.so", RTLD_NOW);
  using OsMalloc = int (*)(void* env, size_t size, void* store);
  auto osMalloc = db ? reinterpret_cast<OsMalloc>(dlsym(db, "__os_malloc")) : nullptr;
  if (!osMalloc)
  {
    std::fprintf(stderr, "libdb's allocator not found: %s\n", dlerror());
    return 2;
  }
  void* block = nullptr;
  if (osMalloc(nullptr, 64, &block) != 0 || !block) return 2;
  gSink = static_cast<char*>(block);
  gSink = nullptr;
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "plain") == 0)
  {
    LeakInProjectCode();
    return 0;
  }
  if (std::strcmp(mode, "jack-callback") == 0) return LeakInJackCallback();
  if (std::strcmp(mode, "libdb") == 0) return LeakInLibdb();
  std::fprintf(stderr, "usage: planted_leak plain|jack-callback|libdb\n");
  return 2;
}
