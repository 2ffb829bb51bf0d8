// `quorvel` as the stand-in CLI for a scope (StandinEnv) or every test of a fixture (StandinTest):
// QUORVEL_CLI names the stand-in, QUORVEL_STANDIN_DATA its data folder (the demo data unless
// given), QUORVEL_HOME the folder "q" of the temporary `home`. All three are put back, and the
// folder removed, at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/test_env.hpp"

namespace quorvel::test {

class StandinEnv {
 public:
  explicit StandinEnv(std::string data = QUORVEL_DEMO_DATA)
      : data_{"QUORVEL_STANDIN_DATA", std::move(data)} {}

  TempDir home;

 private:
  ScopedEnv cli_{"QUORVEL_CLI", QUORVEL_STANDIN};
  ScopedEnv quorvel_home_{"QUORVEL_HOME", (home / "q").string()};
  ScopedEnv data_;
};

class StandinTest : public ::testing::Test {
 protected:
  explicit StandinTest(std::string data = QUORVEL_DEMO_DATA) : standin_(std::move(data)) {}

 private:
  StandinEnv standin_;

 protected:
  TempDir& home = standin_.home;
};

}  // namespace quorvel::test
