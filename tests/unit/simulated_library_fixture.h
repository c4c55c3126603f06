#pragma once
// The simulated library's state is process-wide: every test starts from a
// fresh library with a fixed random seed, and leaves a fresh one behind.
#include <gtest/gtest.h>

#include <cstdint>

#include "mock/chronode_mock.h"

class SimulatedLibraryTest : public ::testing::Test {
 protected:
  explicit SimulatedLibraryTest(std::uint64_t seed = 11) : seed_(seed) {}
  void SetUp() override {
    chronode::resetMockLibraryForTesting();
    chronode::seedMockLibraryForTesting(seed_);
  }
  void TearDown() override { chronode::resetMockLibraryForTesting(); }

  chronode::Library& lib = chronode::mockLibrary();

 private:
  std::uint64_t seed_;
};
