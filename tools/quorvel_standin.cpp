// A stand-in for the `quorvel` CLI: the commands the tray runs, answered from template files
// and the presence folder, plus test controls for misbehaviour. See tools/README.md.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "standin_controls.hpp"
#include "standin_paths.hpp"
#include "standin_report.hpp"
#include "standin_roster.hpp"

namespace {

using standin::CommandOutput;

// Printed to stderr with status 2 for any argument list that is not matched exactly.
constexpr const char* kUsage =
    "usage: quorvel agents --json [--federated] | agents list --json | agents enable|disable ID\n";

// The space-joined form is what gets logged and what QUORVEL_STANDIN_ONLY is compared against.
std::string join(const std::vector<std::string>& args) {
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return joined;
}

// QUORVEL_STANDIN_NOW pins the present for placeholders and presence ages.
std::int64_t now_seconds() {
  // Only a value that is a complete decimal number is used. For example, "12x" stops early and the
  // clock is used instead.
  if (const char* pinned = std::getenv("QUORVEL_STANDIN_NOW"); pinned && *pinned) {
    char* end = nullptr;
    long long value = std::strtoll(pinned, &end, 10);
    if (*end == '\0') return value;
  }
  return static_cast<std::int64_t>(std::time(nullptr));
}

// Arguments must match a whole list exactly. Reordered or extra flags fall through to the usage
// text.
CommandOutput run_command(const std::vector<std::string>& args, const standin::Controls& controls) {
  const standin::EmitOptions options{.now = now_seconds(), .invalid_utf8 = controls.invalid_utf8};
  const std::string data = standin::data_folder();
  const standin::RosterFiles roster{standin::state_path(), data + "/roster.json"};
  auto is = [&](std::initializer_list<std::string_view> expected) {
    return std::ranges::equal(args, expected);
  };
  if (is({"agents", "--json"}) || is({"agents", "--json", "--federated"})) {
    auto sessions = standin::read_presence(standin::presence_folder(), options.now);
    // Three arguments can only mean the --federated form here, since the two accepted lists differ
    // by that flag alone.
    std::string file = args.size() == 3 ? "/federated.json" : "/agents.json";
    return standin::agents_report(data + file, sessions, options);
  }
  if (is({"agents", "list", "--json"})) return standin::roster_list(roster, options);
  if (args.size() == 3 && args[0] == "agents" && (args[1] == "enable" || args[1] == "disable")) {
    return standin::roster_set_enabled(roster, args[2], args[1] == "enable", options.now);
  }
  return {.out = "", .err = kUsage, .status = 2};
}

}  // namespace

int main(int argc, char** argv) {
  // Skips argv[0], so only the command's own arguments are logged and matched.
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string joined = join(args);
  // Logging comes first, so every call is recorded even when a control then hangs or kills the
  // process. finish always ends the process and does not return.
  standin::write_log_line(joined);
  const standin::Controls controls = standin::read_controls(joined);
  standin::run_faults_before(controls);
  standin::finish(controls, run_command(args, controls));
}
