#include "protocol/Report.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) { EXPECT_EQ(corvale::REPORT_SIZE, 65u); }
