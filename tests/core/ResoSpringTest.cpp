#include "ResoSpring.h"
#include <gtest/gtest.h>
TEST(ResoSpring, Placeholder) {}
