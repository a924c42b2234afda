// The JACK server helper leaves nothing of its own behind, however the server ends.

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace tarnvel::test;

bool AnyEntryOf(const std::string& name)
{
  for (const auto& e : fs::directory_iterator("/dev/shm"))
    if (e.path().filename().string().find("_" + name + "_") != std::string::npos) return true;
  return false;
}

TEST(JackServerHelper, LeavesNoEntriesAfterAStopOrAKill)
{
  std::string name;
  {
    JackServer jack("support");
    ASSERT_TRUE(jack.Up()) << jack.Error();
    name = jack.Name();
    EXPECT_TRUE(AnyEntryOf(name));
    // A killed server's slot in JACK's registry is taken back, so the name starts again.
    ASSERT_TRUE(jack.Kill()) << jack.Error();
    EXPECT_FALSE(AnyEntryOf(name));
    ASSERT_TRUE(jack.Restart()) << jack.Error();
    jack.Suspend();
  }
  EXPECT_FALSE(AnyEntryOf(name));
}

} // namespace
