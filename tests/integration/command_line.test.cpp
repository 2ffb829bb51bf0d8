// The tray's options through the real binary: --selftest wins wherever it stands, else the first
// of --help and --version answers on stdout with status 0; none of them loads GIO, GTK or WebKit.
#include <gtest/gtest.h>

#include "cli/run_bounded.hpp"
#include "support/standin_test.hpp"
#include "support/test_env.hpp"

namespace quorvel {
namespace {

using test::ScopedEnv;

constexpr const char* kVersion = "quorvel-tray " QUORVEL_VERSION "\n";
constexpr const char* kUsageStart = "Usage: quorvel-tray [--at-login | --selftest | --help | --version]\n";
constexpr const char* kSelftestStart = "{\n  \"health\": ";

BoundedOutput run_tray(std::vector<std::string> args) {
  auto out = run_bounded(Command{QUORVEL_TRAY, std::move(args)});
  EXPECT_TRUE(out.has_value());
  return out ? *out : BoundedOutput{};
}

class CommandLine : public test::StandinTest {};

TEST_F(CommandLine, SelftestWinsElseTheFirstOfHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    const char* stdout_start;
    bool whole;  // stdout is exactly `stdout_start`
  };
  const Case cases[] = {
      {{"--version"}, kVersion, true},
      {{"--help"}, kUsageStart, false},
      {{"%U", "--version", "--help"}, kVersion, true},
      {{"--help", "--version"}, kUsageStart, false},
      {{"--help", "--selftest"}, kSelftestStart, false},
      {{"--version", "x", "--selftest"}, kSelftestStart, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    BoundedOutput out = run_tray(c.args);
    EXPECT_EQ(out.status, (ExitStatus{false, 0}));
    if (c.whole) {
      EXPECT_EQ(out.stdout_bytes, c.stdout_start);
    } else {
      EXPECT_TRUE(out.stdout_bytes.starts_with(c.stdout_start)) << out.stdout_bytes;
    }
    if (c.stdout_start != kSelftestStart) {
      EXPECT_EQ(out.stderr_bytes, "");
    }
  }
}

TEST_F(CommandLine, TheUsageNamesTheOptionsAndTheEnvironment) {
  BoundedOutput out = run_tray({"--help"});
  for (const char* word : {"--selftest", "--help", "--version", "QUORVEL_CLI", "QUORVEL_HOME"}) {
    EXPECT_NE(out.stdout_bytes.find(word), std::string::npos) << word;
  }
}

TEST_F(CommandLine, NoOptionLoadsTheDesktopLibraries) {
  // The dynamic loader lists every library it loads on stderr.
  ScopedEnv debug("LD_DEBUG", "libs");
  for (const char* option : {"--selftest", "--help", "--version"}) {
    SCOPED_TRACE(option);
    BoundedOutput out = run_tray({option});
    EXPECT_NE(out.stderr_bytes.find("libc.so.6"), std::string::npos);
    for (const char* library : {"libgio-2.0", "libgtk-3", "libwebkit2gtk", "libquorvel-"}) {
      EXPECT_EQ(out.stderr_bytes.find(library), std::string::npos) << library;
    }
  }
}

}  // namespace
}  // namespace quorvel
