#pragma once
// For a test program that talks to a real helper: as root, the whole program runs as nobody
// before the first test (see dropToNobodyWhenRoot). Register it once per program with
//   const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new voltaro::testing::RunAsNobody);
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/machine_processes.h"

namespace voltaro::testing {

class RunAsNobody : public ::testing::Environment {
public:
    void SetUp() override {
        if (!dropToNobodyWhenRoot()) std::abort();
    }
};

}  // namespace voltaro::testing
