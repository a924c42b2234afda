#include "AppGlobals.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <thread>
#include <utility>
#include <mutex>
#include <streambuf>
#include <string>

IPlugBase* gPluginInstance = nullptr;

namespace {

// Up to this many piled-up occurrences get a line each.
constexpr uint32_t kLinesEach = 3;
// Text waiting for a descriptor beyond this is dropped.
constexpr size_t kBacklogMost = 256 * 1024;

// A write of up to a pipe's atomic size would not block: there is room.
bool HasRoom(int fd)
{
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// What is still to be written to standard output (0) and error (1).
std::mutex gConsoleMutex;
std::string gBacklog[2];

void WriteBacklog(int fd, std::string& backlog)
{
  while (!backlog.empty() && HasRoom(fd))
  {
    const ssize_t n = write(fd, backlog.data(), std::min<size_t>(backlog.size(), PIPE_BUF));
    if (n <= 0)
    {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) backlog.clear(); // closed or broken: nobody will read it
      return;
    }
    backlog.erase(0, static_cast<size_t>(n));
  }
}

} // namespace

bool ConsoleWrite(int fd, std::string_view text)
{
  std::lock_guard<std::mutex> lock(gConsoleMutex);
  std::string& backlog = gBacklog[fd == STDERR_FILENO ? 1 : 0];
  if (backlog.size() + text.size() > kBacklogMost) return false;
  backlog.append(text);
  WriteBacklog(fd == STDERR_FILENO ? STDERR_FILENO : STDOUT_FILENO, backlog);
  return true;
}

bool ConsolePrint(int fd, const char* format, ...)
{
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  bool written = false;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small)
    written = ConsoleWrite(fd, std::string_view(small, static_cast<size_t>(n)));
  else if (n >= 0)
  {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    written = ConsoleWrite(fd, text);
  }
  va_end(again);
  return written;
}

void FlushConsole(std::chrono::milliseconds wait)
{
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;)
  {
    {
      std::lock_guard<std::mutex> lock(gConsoleMutex);
      WriteBacklog(STDOUT_FILENO, gBacklog[0]);
      WriteBacklog(STDERR_FILENO, gBacklog[1]);
      if (gBacklog[0].empty() && gBacklog[1].empty()) return;
    }
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

// The text once, with " (N times)" before its closing line breaks when count
// is not 1.
std::string Counted(std::string_view text, uint32_t count)
{
  if (count == 1) return std::string(text);
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') --end;
  std::string out(text.substr(0, end));
  out += " (" + std::to_string(count) + " times)";
  out.append(text.substr(end));
  return out;
}

// count occurrences of text: each one when a few piled up, else counted.
std::string Occurrences(std::string_view text, uint32_t count)
{
  if (count > kLinesEach) return Counted(text, count);
  std::string out;
  for (uint32_t i = 0; i < count; ++i) out += text;
  return out;
}

} // namespace

uint32_t PrintOccurrences(const char* line, uint32_t count)
{
  if (count == 0) return 0;
  return ConsoleWrite(STDOUT_FILENO, Occurrences(std::string(line) + "\n", count)) ? 0 : count;
}

namespace {

// Keeps what is written in memory; no system call, so no cancellation point.
// The libraries write a message as a line break, its text and two line
// breaks; a message repeated is counted, not stored again, so a thread that
// fails in a loop cannot flood standard error or memory. A repeat of one of
// the last few distinct messages counts too (a read error and a write error
// in turn): the messages from it to the last form a group that is printed
// round by round, in the order they came, or each once with its count.
class KeptText : public std::streambuf
{
public:
  struct Message
  {
    std::string text;
    uint32_t count;
    bool startsGroup;
  };

  std::vector<Message> Take()
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Text with no message end yet goes out once it ends a line.
    if (!mPending.empty() && mPending.back() == '\n') Keep(std::exchange(mPending, std::string()));
    return std::exchange(mMessages, {});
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
    if (mPending.size() < kMost) mPending.append(s, static_cast<size_t>(n));
    for (size_t end; (end = mPending.find("\n\n", 1)) != std::string::npos;)
    {
      Keep(mPending.substr(0, end + 2));
      mPending.erase(0, end + 2);
    }
    return n;
  }

private:
  void Keep(std::string text)
  {
    const size_t from = mMessages.size() - std::min(mMessages.size(), kRecent);
    for (size_t i = mMessages.size(); i-- > from;)
      if (mMessages[i].text == text)
      {
        ++mMessages[i].count;
        for (size_t j = i + 1; j < mMessages.size(); ++j) mMessages[j].startsGroup = false;
        return;
      }
    if (mMessages.size() < kMostMessages) mMessages.push_back({std::move(text), 1, true});
  }

  static constexpr size_t kMost = 64 * 1024; // text without a message end beyond it is dropped
  static constexpr size_t kMostMessages = 256;
  static constexpr size_t kRecent = 4; // distinct messages a repeat is looked for among
  std::mutex mMutex;
  std::string mPending;
  std::vector<Message> mMessages;
};

KeptText* gKeptText = nullptr;

} // namespace

void DeferLibraryErrorOutput()
{
  if (!gKeptText) gKeptText = new KeptText; // lives to the end: other threads may still print
  std::cerr.rdbuf(gKeptText);
}

void FlushLibraryErrorOutput()
{
  if (!gKeptText) return;
  const std::vector<KeptText::Message> messages = gKeptText->Take();
  for (size_t from = 0, to; from < messages.size(); from = to)
  {
    uint32_t most = messages[from].count;
    for (to = from + 1; to < messages.size() && !messages[to].startsGroup; ++to)
      most = std::max(most, messages[to].count);
    std::string text;
    if (most <= kLinesEach)
    {
      for (uint32_t round = 0; round < most; ++round)
        for (size_t i = from; i < to; ++i)
          if (messages[i].count > round) text += messages[i].text;
    }
    else
      for (size_t i = from; i < to; ++i) text += Counted(messages[i].text, messages[i].count);
    ConsoleWrite(STDERR_FILENO, text);
  }
}
