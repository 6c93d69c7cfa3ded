// Shared helpers of the front-end unit tests: a clean settings record per test and capture of
// what the front end writes to standard output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/settings.h"

// Resets the settings before each test.
class FrontEndTest : public testing::Test {
 protected:
  void SetUp() override { settings = symscan_settings{}; }
  void TearDown() override { settings = symscan_settings{}; }
};

// Runs `fn` and returns what it wrote to standard output.
template <typename F>
std::string captured_stdout(F fn) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
