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

} // namespace
