// The stand-in CLI as a real child process behind `quorvel`, for the shared reads and the roster
// commands: StandinEnv on data of these tests' own, and an invocation log that counts the runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <forward_list>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/standin_test.hpp"
#include "support/test_env.hpp"

namespace quorvel::test {

constexpr const char* kRoster =
    R"({"schema":"quorvel.roster/v1","agents":[)"
    R"({"id":"claude-code","label":"Claude Code","detected":true,"enabled":true,"manifest":true},)"
    R"({"id":"codex","detected":true}]})";
constexpr const char* kAgents =
    R"({"schema":"quorvel.agents/v1","generated_from":"test","agents":[{"id":"codex"}]})";
constexpr const char* kFederated =
    R"({"schema":"quorvel.agents/v1","agents":[{"id":"codex","source":"peer-1",)"
    R"("source_kind":"peer"}],"sources":[{"name":"peer-1","kind":"peer","reachable":true}]})";

// Each test starts with no QUORVEL_* variable (support/own_environment.cpp), so what `set`
// leaves behind is gone by the next one.
class StandinCliTest : public ::testing::Test {
 protected:
  StandinCliTest() {
    data_.write("roster.json", kRoster);
    data_.write("agents.json", kAgents);
    data_.write("federated.json", kFederated);
  }

  static void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Runs `body` with `env` set on top of the fixture's environment, then puts that back.
  template <class Body>
  auto with_env(const std::map<std::string, std::string>& env, Body body) {
    std::forward_list<ScopedEnv> scoped;
    for (const auto& [name, value] : env) scoped.emplace_front(name, value);
    return body();
  }

  // The argument lines of the stand-in's runs so far, in the order they started.
  std::vector<std::string> runs() const {
    std::ifstream in(standin_.home / "invocations.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir data_;
  StandinEnv standin_{data_.path().string()};
  ScopedEnv log_{"QUORVEL_STANDIN_LOG", (standin_.home / "invocations.log").string()};

 protected:
  const TempDir& home_ = standin_.home;
};

}  // namespace quorvel::test
