// Carries the precompiled GoogleTest headers that the test programs reuse; it has no tests.
#include <gtest/gtest.h>

TEST(PrecompiledHeaders, Compile) { SUCCEED(); }
