// The leak suppressions scripts/test passes to the sanitizer runs hide
// libdb's own allocations and none of the project's: leaks planted in our
// code, one of them on libjack's process thread, still fail the program.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarnvel::test;

// The suppressions file named in LSAN_OPTIONS, empty when none is.
fs::path SuppressionsInUse()
{
  const char* options = std::getenv("LSAN_OPTIONS");
  std::istringstream in(options ? options : "");
  std::string option, file;
  while (std::getline(in, option, ':'))
    if (option.rfind("suppressions=", 0) == 0) file = option.substr(13);
  return file;
}

struct Planted
{
  const char* mode;
  bool fails;
  std::vector<std::string> report; // what its standard error must hold
};
void PrintTo(const Planted& p, std::ostream* os) { *os << p.mode; }

class LeakSuppressionTest : public testing::TestWithParam<Planted>
{};

TEST_P(LeakSuppressionTest, OnlyLibdbsOwnLeakIsHidden)
{
  const Planted& p = GetParam();
  const fs::path supp = SuppressionsInUse();
  std::error_code ec;
  ASSERT_TRUE(fs::equivalent(supp, LSAN_SUPPRESSIONS, ec))
    << "LSAN_OPTIONS names '" << supp.string() << "', not " << LSAN_SUPPRESSIONS
    << ": run this through scripts/test asan, which passes the suppressions";

  std::unique_ptr<JackServer> jack;
  std::vector<std::string> env;
  if (std::string(p.mode) == "jack-callback")
  {
    jack = std::make_unique<JackServer>("planted");
    ASSERT_TRUE(jack->Up()) << jack->Error();
    env = jack->Env();
  }
  TempHome dir("planted");
  const fs::path err = dir.Path() / "stderr.txt";
  Child planted({PLANTED_LEAK, p.mode}, env, "/dev/null", err);
  ASSERT_TRUE(planted.Wait(60s)) << planted.Describe();
  const std::string log = ReadFile(err);
  ASSERT_TRUE(WIFEXITED(planted.Status())) << planted.Describe() << "\n" << log;
  const int status = WEXITSTATUS(planted.Status());
  ASSERT_NE(status, 2) << "the leak was not planted:\n" << log;
  EXPECT_EQ(status != 0, p.fails) << planted.Describe() << "\n" << log;
  EXPECT_EQ(log.find("LeakSanitizer: detected memory leaks") != std::string::npos, p.fails) << log;
  for (const std::string& text : p.report) EXPECT_NE(log.find(text), std::string::npos) << text << " in\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
  Planted, LeakSuppressionTest,
  testing::Values(Planted{"plain", true, {"LeakInProjectCode"}},
                  // The stack passes through libjack, whose callbacks run our code.
                  Planted{"jack-callback", true, {"LeakInProcessCallback", "libjack.so"}},
                  Planted{"libdb", false, {"Suppressions used", "libdb-5.3.so"}}),
  [](const testing::TestParamInfo<Planted>& info) {
    std::string name = info.param.mode;
    for (char& c : name)
      if (c == '-') c = '_';
    return name;
  });

} // namespace
