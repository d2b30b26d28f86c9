/*
 * Registers a global environment during static initialization, so logs are routed before the first
 * test.
 */
#include <gtest/gtest.h>

#include "link_support.h"

namespace {

class Environment : public testing::Environment {
public:
    void SetUp() override { linktest::route_logs(); }
};

const testing::Environment* const env = testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
