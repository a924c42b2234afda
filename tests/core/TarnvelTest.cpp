#include "ResoSpring.h"
#include <gtest/gtest.h>
TEST(Tarnvel, Placeholder) {}
