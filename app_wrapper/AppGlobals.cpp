#include "AppGlobals.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

IPlugBase* gPluginInstance = nullptr;

namespace {

// Up to this many piled-up occurrences get a line each.
constexpr uint32_t kLinesEach = 3;

// A write of one short line would not block: the pipe or terminal has room.
bool HasRoom(int fd)
{
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

} // namespace

uint32_t PrintOccurrences(const char* line, uint32_t count)
{
  if (count == 0) return 0;
  if (!HasRoom(STDOUT_FILENO)) return count;
  if (count <= kLinesEach)
  {
    for (uint32_t i = 0; i < count; ++i) std::printf("%s\n", line);
  }
  else
  {
    std::printf("%s (%u times)\n", line, count);
  }
  std::fflush(stdout);
  return 0;
}

namespace {

// Keeps what is written in memory; no system call, so no cancellation point.
class KeptText : public std::streambuf
{
public:
  std::string Take(size_t most)
  {
    std::lock_guard<std::mutex> lock(mMutex);
    std::string out = mText.substr(0, most);
    mText.erase(0, out.size());
    return out;
  }

protected:
  int_type overflow(int_type c) override
  {
    if (c != traits_type::eof())
    {
      const char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mText.size() < kMost) mText.append(s, static_cast<size_t>(n));
    return n;
  }

private:
  static constexpr size_t kMost = 64 * 1024; // beyond it, text is dropped
  std::mutex mMutex;
  std::string mText;
};

KeptText* gKeptText = nullptr;

} // namespace

void DeferLibraryErrorOutput()
{
  if (gKeptText) return;
  gKeptText = new KeptText; // lives to the end: other threads may still print
  std::cerr.rdbuf(gKeptText);
}

void FlushLibraryErrorOutput(bool all)
{
  if (!gKeptText) return;
  for (;;)
  {
    if (!all && !HasRoom(STDERR_FILENO)) return;
    const std::string text = gKeptText->Take(all ? std::string::npos : 4096);
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}
