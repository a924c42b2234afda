// The program's console writer: it never blocks on a descriptor that does not
// take text, keeps what waits in order, and counts a library message that
// repeats instead of printing it every time.
#include "AppGlobals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Standard error goes into a pipe of the test's own until the end of the
// scope; Drain reads what reached it.
class StderrPipe
{
public:
  StderrPipe()
  {
    FlushConsole(std::chrono::milliseconds(100));
    EXPECT_EQ(pipe(mPipe), 0);
    fcntl(mPipe[0], F_SETFL, O_NONBLOCK);
    mSaved = dup(STDERR_FILENO);
    dup2(mPipe[1], STDERR_FILENO);
  }
  ~StderrPipe()
  {
    // What still waits is meant for the pipe, not the real standard error.
    Drain();
    FlushConsole(std::chrono::milliseconds(100));
    Drain();
    dup2(mSaved, STDERR_FILENO);
    for (int fd : {mSaved, mPipe[0], mPipe[1]}) close(fd);
  }
  std::string Drain()
  {
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(mPipe[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
  }

private:
  int mPipe[2] = {-1, -1};
  int mSaved = -1;
};

TEST(Console, AnUnreadPipeNeverBlocksAndWhatWaitsArrivesInOrder)
{
  StderrPipe err;
  const std::string line(1000, 'x');
  std::string written;
  const auto t0 = std::chrono::steady_clock::now();
  int refused = 0;
  for (int i = 0; i < 1000; ++i) // 1 MB: four times a pipe's buffer and the backlog
  {
    const std::string text = std::to_string(i) + line + "\n";
    if (ConsoleWrite(STDERR_FILENO, text))
      written += text;
    else
      ++refused;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "[ measured ] 1 MB into an unread pipe: " << seconds << " s, " << refused << " lines refused\n";
  EXPECT_GT(refused, 0) << "the backlog is bounded";

  std::string read;
  for (int round = 0; round < 100 && read.size() < written.size(); ++round)
  {
    read += err.Drain();
    FlushConsole();
  }
  EXPECT_EQ(read, written);
}

TEST(Console, ALibraryMessageRepeatedBackToBackIsCounted)
{
  std::streambuf* const original = std::cerr.rdbuf();
  DeferLibraryErrorOutput();
  struct Cases
  {
    int repeats;
    std::string expected;
  };
  const Cases cases[] = {
    {1, "\nConnection terminated\n\n"},
    {3, "\nConnection terminated\n\n\nConnection terminated\n\n\nConnection terminated\n\n"},
    {28000, "\nConnection terminated (28000 times)\n\n"},
  };
  for (const Cases& c : cases)
  {
    StderrPipe err;
    for (int i = 0; i < c.repeats; ++i) std::cerr << '\n' << "Connection terminated" << "\n\n";
    std::cerr << '\n' << "another" << "\n\n";
    FlushLibraryErrorOutput();
    FlushConsole();
    EXPECT_EQ(err.Drain(), c.expected + "\nanother\n\n") << c.repeats;
  }
  std::cerr.rdbuf(original);
}

// The PulseAudio back end's read and write errors come in turn, thousands in
// half a second: repeats that alternate fold like repeats back to back, and a
// few stay in the order they came.
TEST(Console, LibraryMessagesRepeatedInTurnAreCounted)
{
  std::streambuf* const original = std::cerr.rdbuf();
  DeferLibraryErrorOutput();
  auto message = [](const std::string& text) { return "\n" + text + "\n\n"; };
  auto repeat = [](const std::vector<std::string>& texts, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), texts.begin(), texts.end());
    return all;
  };
  struct Case
  {
    std::vector<std::string> written;
    std::vector<std::string> printed;
  };
  const Case cases[] = {
    {repeat({"read", "write"}, 1950), {"read (1950 times)", "write (1950 times)"}},
    {{"read", "write", "read", "write", "read"}, {"read", "write", "read", "write", "read"}},
    {{"open", "read", "write", "read", "write", "stop"}, {"open", "read", "write", "read", "write", "stop"}},
    {{"a", "b", "c", "a", "b", "c"}, {"a", "b", "c", "a", "b", "c"}},
    {repeat({"a", "b", "c", "d"}, 10), {"a (10 times)", "b (10 times)", "c (10 times)", "d (10 times)"}},
    // More distinct messages in turn than are looked back on: kept as they come.
    {repeat({"a", "b", "c", "d", "e"}, 2), {"a", "b", "c", "d", "e", "a", "b", "c", "d", "e"}},
    {{"open", "read", "read", "write", "read", "write", "read", "write", "stop"},
     {"open", "read (4 times)", "write (3 times)", "stop"}},
  };
  for (const Case& c : cases)
  {
    StderrPipe err;
    for (const std::string& text : c.written) std::cerr << message(text);
    FlushLibraryErrorOutput();
    FlushConsole();
    std::string expected;
    for (const std::string& text : c.printed) expected += message(text);
    EXPECT_EQ(err.Drain(), expected) << c.written.size() << " messages from " << c.written.front();
  }
  std::cerr.rdbuf(original);
}

} // namespace
