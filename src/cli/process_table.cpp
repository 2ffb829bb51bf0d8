/*
 * Counts the running processes of each local agent kind by scanning /proc. read_process_table
 * collects each numeric entry's comm name and exe link. apply_live_counts reduces each process to
 * an executable name and matches it, ignoring ASCII case, against kProcessNames. It then writes
 * the totals into the report's non-peer agents whose ids match a row. Processes that vanish or
 * cannot be read during the scan are skipped.
 */
#include "cli/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace quorvel {

namespace {

struct AgentExecutables {
  std::string_view agent_id;
  std::array<std::string_view, 1> names;
};

// Which running executables mean that an agent of this machine is live.
constexpr std::array<AgentExecutables, 2> kProcessNames{{
    {"claude-code", {"claude"}},
    {"codex", {"codex"}},
}};

// The kernel marks an executable that was replaced or removed while running, which is how
// self-updating agents usually run; they are still the same agent.
constexpr std::string_view kDeletedMarker = " (deleted)";

bool is_pid(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    // readlink neither terminates nor reports truncation, so a result that fills the buffer may be
    // cut; the buffer doubles until the target is shorter than it.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  // Only a single read of at most 256 bytes is taken, which covers the short task name a comm file
  // holds.
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<ProcessInfo> read_process(std::string_view pid) {
  const std::string dir = "/proc/" + std::string(pid);
  std::optional<std::string> comm = read_small_file(dir + "/comm");
  if (!comm) return std::nullopt;
  if (comm->ends_with('\n')) comm->pop_back();
  std::optional<std::string> exe = read_link(dir + "/exe");
  // A link such as "/usr/bin/x (deleted)" becomes "/usr/bin/x", so the replaced executable is
  // still counted.
  if (exe && exe->ends_with(kDeletedMarker)) exe->resize(exe->size() - kDeletedMarker.size());
  return ProcessInfo{std::move(exe), std::move(*comm)};
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The last component of the path, or nothing for "/", "" or a path ending in "..".
std::optional<std::string_view> file_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // For "/usr/bin/" the trailing slash is dropped first, giving "bin"; for "/" the loop stops at
  // size 1, and the empty last part yields nothing.
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

std::string executable_name(const ProcessInfo& process) {
  const std::optional<std::string_view> last = file_name(*process.exe_path);
  // When the path gives no name, the comm name is used; a link name is made valid UTF-8 because
  // link targets may be any bytes.
  std::string name = last ? to_valid_utf8(*last) : process.name;
  // The suffix is removed in any letter case, so "Foo.EXE" compares as "Foo".
  if (name.size() >= 4 &&
      equals_ignoring_ascii_case(std::string_view(name).substr(name.size() - 4), ".exe")) {
    name.resize(name.size() - 4);
  }
  return name;
}

}  // namespace

std::vector<ProcessInfo> read_process_table() {
  std::vector<ProcessInfo> table;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return table;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (!is_pid(entry->d_name)) continue;
    if (auto process = read_process(entry->d_name)) table.push_back(std::move(*process));
  }
  return table;
}

void apply_live_counts(AgentsReport& report, const std::vector<ProcessInfo>& processes) {
  std::array<std::uint64_t, kProcessNames.size()> counts{};
  for (const ProcessInfo& process : processes) {
    // A process whose exe link could not be read is not counted, even when its comm name would
    // match.
    if (!process.exe_path) continue;
    const std::string name = executable_name(process);
    for (std::size_t row = 0; row < kProcessNames.size(); ++row) {
      for (std::string_view candidate : kProcessNames[row].names) {
        if (equals_ignoring_ascii_case(name, candidate)) ++counts[row];
      }
    }
  }
  for (Agent& agent : report.agents) {
    if (agent.source_kind == "peer") continue;
    for (std::size_t row = 0; row < kProcessNames.size(); ++row) {
      if (counts[row] > 0 && agent.id == kProcessNames[row].agent_id) {
        // An agent with no matching process keeps whatever count the report already held; only a
        // count above zero is written.
        agent.live_process_count = counts[row];
      }
    }
  }
}

}  // namespace quorvel
