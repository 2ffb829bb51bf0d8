// The stand-in CLI as a real child process behind `quorvel`, for the shared reads and the roster
// commands: a private home, data folder and invocation log that counts the runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

namespace fs = std::filesystem;

constexpr const char* kRoster =
    R"({"schema":"quorvel.roster/v1","agents":[)"
    R"({"id":"claude-code","label":"Claude Code","detected":true,"enabled":true,"manifest":true},)"
    R"({"id":"codex","detected":true}]})";
constexpr const char* kAgents =
    R"({"schema":"quorvel.agents/v1","generated_from":"test","agents":[{"id":"codex"}]})";
constexpr const char* kFederated =
    R"({"schema":"quorvel.agents/v1","agents":[{"id":"codex","source":"peer-1",)"
    R"("source_kind":"peer"}],"sources":[{"name":"peer-1","kind":"peer","reachable":true}]})";

// Points `quorvel` at the stand-in with a private home, data folder and invocation log, and
// puts back every environment variable it touched.
class StandinCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-flight-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "data");
    write(home_ / "data/roster.json", kRoster);
    write(home_ / "data/agents.json", kAgents);
    write(home_ / "data/federated.json", kFederated);
    for (const char* name : {"QUORVEL_STANDIN_DELAY_MS", "QUORVEL_STANDIN_ONLY",
                             "QUORVEL_STANDIN_STATE", "QUORVEL_STANDIN_NOW"}) {
      unset(name);
    }
    set("QUORVEL_CLI", QUORVEL_STANDIN);
    set("QUORVEL_HOME", home_.string());
    set("QUORVEL_STANDIN_DATA", (home_ / "data").string());
    set("QUORVEL_STANDIN_LOG", (home_ / "invocations.log").string());
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    unsetenv(name.c_str());
  }

  // Runs `body` with `env` set on top of the fixture's environment, then puts that back.
  template <class Body>
  auto with_env(const std::map<std::string, std::string>& env, Body body) {
    std::map<std::string, std::optional<std::string>> before;
    for (const auto& [name, value] : env) {
      const char* old = std::getenv(name.c_str());
      before[name] = old ? std::optional<std::string>(old) : std::nullopt;
      set(name, value);
    }
    auto result = body();
    for (const auto& [name, value] : before) value ? set(name, *value) : unset(name);
    return result;
  }

  // The argument lines of the stand-in's runs so far, in the order they started.
  std::vector<std::string> runs() const {
    std::ifstream in(home_ / "invocations.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path home_;

 private:
  void save(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quorvel::test
