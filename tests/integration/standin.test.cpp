// The stand-in CLI, run as a real child process: the outputs the tray's tests and the demo rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The POSIX process environment that child_env copies.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using simdjson::dom::element;

struct RunResult {
  // 0 unless the child died by a signal; it then holds the signal number.
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// The test runner's environment without any QUORVEL_ variable, then `extra` on top.
std::vector<std::string> child_env(const Env& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    if (!std::string_view(*entry).starts_with("QUORVEL_")) env.emplace_back(*entry);
  }
  for (const auto& [key, value] : extra) {
    // A key in extra replaces any copy already in the list, so extra wins. The runner's HOME is
    // removed before HOME=root is added.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key + "="); });
    env.push_back(key + "=" + value);
  }
  return env;
}

// The pointers point into texts, which must stay alive and unchanged while they are used. The
// trailing nullptr ends the array, as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the stand-in with stdout and stderr on the given descriptors; -1 on failure.
pid_t start(std::vector<std::string> args, const Env& extra, int out_fd, int err_fd) {
  args.insert(args.begin(), QUORVEL_STANDIN);
  std::vector<std::string> env = child_env(extra);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves the copies at 1 and 2 without close-on-exec, while the O_CLOEXEC pipe ends close
  // at exec. When out_fd and err_fd are the same, both streams share it.
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp, so the path is used as given with no PATH search. It returns an
  // error number instead of setting errno, and any non-zero result becomes -1.
  int failed = posix_spawn(&pid, QUORVEL_STANDIN, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

void finish(pid_t pid, RunResult& run) {
  int status = 0;
  // Retries a wait cut short by a signal.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
}

// Drains both pipes until both reach end of file.
void drain(int out_fd, int err_fd, RunResult& run) {
  // Both pipes are polled together, because reading one to its end first could stall. The child
  // may block on a full second pipe and never close the first.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0 && poll(fds, 2, -1) >= 0) {
    for (int i = 0; i < 2; ++i) {
      // A finished stream is marked with -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

RunResult run_standin(const std::vector<std::string>& args, const Env& extra) {
  int out_pipe[2];
  int err_pipe[2];
  RunResult run;
  // With O_CLOEXEC the spawned child keeps only the dup2 copies. If either pipe fails, the result
  // keeps exit_code -1.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  pid_t pid = start(args, extra, out_pipe[1], err_pipe[1]);
  // The parent closes its write ends at once; otherwise it would hold a writer itself and drain
  // would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Draining comes before waiting, so a child blocked on a full pipe can finish and exit.
  if (pid > 0) drain(out_pipe[0], err_pipe[0], run);
  close(out_pipe[0]);
  close(err_pipe[0]);
  if (pid > 0) finish(pid, run);
  return run;
}

// The whole file as raw bytes; a missing file reads as "".
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every text anywhere in the value, keys excluded.
void collect_texts(element value, std::vector<std::string>& texts) {
  if (value.is_string()) texts.emplace_back(std::string_view(value));
  if (value.is_array()) {
    for (element item : value.get_array()) collect_texts(item, texts);
  }
  if (value.is_object()) {
    for (auto member : value.get_object()) collect_texts(member.value, texts);
  }
}

// An empty source_kind matches any row, and a row without source_kind counts as kind "". If
// nothing matches, it records a failure and returns the whole report, so the caller still gets an
// element.
element find_agent(element report, std::string_view id, std::string_view source_kind = "") {
  for (element agent : report["agents"].get_array()) {
    std::string_view kind;
    if (agent["source_kind"].get(kind) != simdjson::SUCCESS) kind = "";
    if (std::string_view(agent["id"]) == id && (source_kind.empty() || kind == source_kind)) {
      return agent;
    }
  }
  ADD_FAILURE() << "no agent " << id;
  return report;
}

class Standin : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place and creates a unique folder. HOME is then root_, and
  // QUORVEL_HOME is root_/home.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "standin-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(root_); }

  RunResult run(const std::vector<std::string>& args, Env extra = {}) {
    // try_emplace keeps a value the caller already gave, such as the demo data's QUORVEL_HOME.
    extra.try_emplace("HOME", root_.string());
    extra.try_emplace("QUORVEL_HOME", home_.string());
    return run_standin(args, extra);
  }

  // Parses one command's output; the element lives as long as the parser.
  element run_json(const std::vector<std::string>& args, Env extra = {}) {
    // Each call reuses parser_, so an element from an earlier call must not be used after the next
    // one. That is why a test that keeps two documents parses the second with its own parser.
    last_ = run(args, std::move(extra));
    EXPECT_EQ(last_.exit_code, 0) << last_.err;
    element document;
    auto error = parser_.parse(last_.out).get(document);
    EXPECT_EQ(error, simdjson::SUCCESS) << simdjson::error_message(error) << "\n" << last_.out;
    return document;
  }

  // The presence folder lives under QUORVEL_HOME and is created on first use.
  fs::path presence() {
    fs::create_directories(home_ / "presence");
    return home_ / "presence";
  }

  fs::path root_;
  fs::path home_;
  RunResult last_;
  simdjson::dom::parser parser_;
};

// Each command prints one JSON document ending "}\n" with a schema string and at least nine rows,
// each row with the case's keys. Only --federated adds sources, three of them, and no text may
// still start with a placeholder.
TEST_F(Standin, EachCommandPrintsOneJsonDocumentOfItsShape) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> row_keys;
    std::size_t sources;  // 0: the key is absent
  };
  const Case cases[] = {
      {{"agents", "--json"}, {"id", "live_count", "live_sessions"}, 0},
      {{"agents", "--json", "--federated"}, {"id", "source", "source_kind"}, 3},
      {{"agents", "list", "--json"}, {"id", "detected"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    element document = run_json(c.args);
    EXPECT_EQ(last_.err, "");
    EXPECT_TRUE(last_.out.ends_with("}\n"));
    EXPECT_TRUE(document["schema"].is_string());
    simdjson::dom::array rows = document["agents"].get_array();
    EXPECT_GE(rows.size(), 9u);
    for (element row : rows) {
      for (const std::string& key : c.row_keys) {
        EXPECT_EQ(row[key].error(), simdjson::SUCCESS) << key << " in " << row;
      }
    }
    simdjson::dom::array sources;
    EXPECT_EQ(document["sources"].get(sources) == simdjson::SUCCESS, c.sources > 0);
    if (c.sources > 0) {
      EXPECT_EQ(sources.size(), c.sources);
    }
    std::vector<std::string> texts;
    collect_texts(document, texts);
    for (const std::string& text : texts) {
      EXPECT_FALSE(text.starts_with("@today") || text.starts_with("@now")) << text;
    }
  }
}

TEST_F(Standin, DemoDataFeedsEveryView) {
  // The pinned clock makes the demo's relative dates come out as fixed days.
  const Env demo{{"QUORVEL_HOME", QUORVEL_DEMO_DATA "/home"},
                 {"QUORVEL_STANDIN_NOW", "1710000000"}};
  element local = run_json({"agents", "--json"}, demo);
  element claude = find_agent(local, "claude-code");
  EXPECT_EQ(int64_t(claude["live_count"]), 2);
  EXPECT_EQ(std::string_view(claude["freshest_session_date"]), "2024-03-09");
  EXPECT_EQ(std::string_view(find_agent(local, "cursor")["freshest_session_date"]), "2024-02-29");
  EXPECT_TRUE(find_agent(local, "hermes")["parse_error"].is_string());
  EXPECT_EQ(find_agent(local, "cascade")["freshest_session_date"].error(), simdjson::NO_SUCH_FIELD);
  std::vector<std::string> texts;
  collect_texts(local, texts);
  for (const char* visibility : {"public", "private", "team", ""}) {
    EXPECT_NE(std::ranges::find(texts, visibility), texts.end()) << visibility;
  }

  simdjson::dom::parser federated_parser;
  element federated = federated_parser.parse(run({"agents", "--json", "--federated"}, demo).out);
  EXPECT_EQ(std::string_view(find_agent(federated, "codex", "peer")["source"]), "studio-mac");
  EXPECT_EQ(std::string_view(find_agent(federated, "codex", "local")["source"]), "atlas");
  // The third source is the unreachable one; it reports zero agents.
  element unreachable = federated["sources"].at(2);
  EXPECT_FALSE(bool(unreachable["reachable"]));
  EXPECT_EQ(int64_t(unreachable["agent_count"]), 0);
}

// Offsets shift the pinned @today or @now: "@today-9" crosses into February and gives 2024-02-29.
// "@now-90m" moves 90 minutes back, from 16:00 to 14:30. A suffix without a unit or a number, such
// as "@now-5" or "@today-x", is left as written.
TEST_F(Standin, PlaceholdersBecomeDatesRelativeToNow) {
  struct Case {
    const char* placeholder;
    const char* expected;
  };
  const Case cases[] = {
      {"@today", "2024-03-09"},
      {"@today-3", "2024-03-06"},
      {"@today+1", "2024-03-10"},
      {"@today-9", "2024-02-29"},
      {"@now", "2024-03-09T16:00:00Z"},
      {"@now-90m", "2024-03-09T14:30:00Z"},
      {"@now-2d", "2024-03-07T16:00:00Z"},
      {"@now+45s", "2024-03-09T16:00:45Z"},
      {"@now-5", "@now-5"},
      {"@today-x", "@today-x"},
      {"@nowhere", "@nowhere"},
      {"@now-h", "@now-h"},
  };
  // Joins one {"date": ...} object per case with commas, in the cases' order.
  std::string activity;
  for (const Case& c : cases) {
    activity += std::string(activity.empty() ? "" : ",") + "{\"date\":\"" + c.placeholder + "\"}";
  }
  fs::create_directories(root_ / "data");
  write_text(root_ / "data/agents.json",
             R"({"schema":"s","agents":[{"id":"a","recent_activity":[)" + activity + "]}]}");
  element report = run_json(
      {"agents", "--json"},
      {{"QUORVEL_STANDIN_DATA", (root_ / "data").string()}, {"QUORVEL_STANDIN_NOW", "1710000000"}});
  simdjson::dom::array dates = report["agents"].at(0)["recent_activity"].get_array();
  ASSERT_EQ(dates.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].placeholder);
    EXPECT_EQ(std::string_view(dates.at(i)["date"]), cases[i].expected);
  }
}

TEST_F(Standin, PresenceFilesAreTheLocalAgentsLiveSessions) {
  const Env pinned{{"QUORVEL_STANDIN_NOW", "1710000100"}};
  // With no presence folder yet, codex has no live sessions.
  EXPECT_EQ(int64_t(find_agent(run_json({"agents", "--json"}), "codex")["live_count"]), 0);

  fs::path folder = presence();
  write_text(folder / "a.json", R"({"agent":"codex","title":"Review","age_s":7})");
  write_text(folder / "b.json", R"({"agent":"codex","project":"ingest","host":"atlas"})");
  // Sets b.json's access and modification times 100 s before the pinned now. The expected age_s of
  // 100 shows that a file without age_s gets its age from the file's time.
  timespec times[2] = {{1710000000, 0}, {1710000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "b.json").c_str(), times, 0), 0);
  // A broken file, one with no agent, and a file that is not .json are all left out, which leaves
  // codex with 2 sessions.
  write_text(folder / "broken.json", R"({"agent":"codex",)");
  write_text(folder / "nameless.json", R"({"title":"no agent"})");
  write_text(folder / "notes.txt", R"({"agent":"codex"})");

  element report = run_json({"agents", "--json"}, pinned);
  element codex = find_agent(report, "codex");
  EXPECT_EQ(int64_t(codex["live_count"]), 2);
  element first = codex["live_sessions"].at(0);
  element second = codex["live_sessions"].at(1);
  EXPECT_EQ(std::string_view(first["title"]), "Review");
  EXPECT_EQ(int64_t(first["age_s"]), 7);
  EXPECT_TRUE(second["title"].is_null());
  EXPECT_EQ(std::string_view(second["project"]), "ingest");
  EXPECT_EQ(int64_t(second["age_s"]), 100);
  EXPECT_EQ(int64_t(find_agent(report, "cursor")["live_count"]), 0);

  fs::remove(folder / "a.json");
  element federated = run_json({"agents", "--json", "--federated"});
  // After a.json is removed, the local codex row has b.json alone. The peer row has one session of
  // its own, from host studio-mac.
  EXPECT_EQ(int64_t(find_agent(federated, "codex", "local")["live_count"]), 1);
  element peer = find_agent(federated, "codex", "peer");
  EXPECT_EQ(int64_t(peer["live_count"]), 1);
  EXPECT_EQ(std::string_view(peer["live_sessions"].at(0)["host"]), "studio-mac");
}

// "absent" covers a row with no boolean enabled key; the map is keyed by each row's id.
std::map<std::string, std::string> enabled_flags(element roster) {
  std::map<std::string, std::string> flags;
  for (element row : roster["agents"].get_array()) {
    bool enabled = false;
    auto error = row["enabled"].get(enabled);
    flags[std::string(std::string_view(row["id"]))] = error ? "absent" : enabled ? "on" : "off";
  }
  return flags;
}

// Changes persist from one run to the next, while the demo template file stays byte-for-byte the
// same. An unknown id exits 1 with a message and leaves every flag as it was.
TEST_F(Standin, RosterChangesPersistAndUnknownIdsFail) {
  const std::string template_before = read_text(QUORVEL_DEMO_DATA "/roster.json");
  auto before = enabled_flags(run_json({"agents", "list", "--json"}));
  ASSERT_EQ(before["claude-code"], "on");
  // copilot-cli's row has no enabled key.
  ASSERT_EQ(before["copilot-cli"], "absent");

  EXPECT_EQ(run({"agents", "disable", "claude-code"}).exit_code, 0);
  EXPECT_EQ(run({"agents", "enable", "cursor"}).exit_code, 0);
  auto after = enabled_flags(run_json({"agents", "list", "--json"}));
  auto expected = before;
  expected["claude-code"] = "off";
  expected["cursor"] = "on";
  EXPECT_EQ(after, expected);

  RunResult refused = run({"agents", "enable", "nope"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "no such agent: nope\n");
  EXPECT_EQ(enabled_flags(run_json({"agents", "list", "--json"})), expected);
  EXPECT_EQ(read_text(QUORVEL_DEMO_DATA "/roster.json"), template_before);
}

// Seven disables start at once against the same home. Every one must end up "off", so no writer
// may overwrite another's change.
TEST_F(Standin, ConcurrentRosterChangesAreAllKept) {
  const std::vector<std::string> ids = {"claude-code",
                                        "codex",
                                        "copilot-cli",
                                        "cascade",
                                        "hermes",
                                        "improve",
                                        "claude-code-automations"};
  // One null-device descriptor serves as both stdout and stderr for every child. It is closed once
  // all have started, since each child has its own copies.
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<pid_t> pids;
  for (const std::string& id : ids) {
    pids.push_back(start({"agents", "disable", id},
                         {{"HOME", root_.string()}, {"QUORVEL_HOME", home_.string()}}, null_fd,
                         null_fd));
  }
  close(null_fd);
  for (pid_t pid : pids) {
    RunResult run;
    finish(pid, run);
    EXPECT_EQ(run.exit_code, 0);
  }
  auto flags = enabled_flags(run_json({"agents", "list", "--json"}));
  for (const std::string& id : ids) EXPECT_EQ(flags[id], "off") << id;
}

TEST_F(Standin, LogGetsOneLinePerRun) {
  const std::string log = (root_ / "runs.log").string();
  run({"agents", "--json"}, {{"QUORVEL_STANDIN_LOG", log}});
  // The failing run is logged too, with its arguments, in the order the runs happened.
  run({"agents", "enable", "nope"}, {{"QUORVEL_STANDIN_LOG", log}});
  EXPECT_EQ(read_text(log), "agents --json\nagents enable nope\n");
}

// ONLY limits the faults to runs whose arguments equal its text; other runs behave normally. A
// signal ends the run before any stdout, and "agents" alone is a usage error with exit code 2.
TEST_F(Standin, ControlsShapeTheRun) {
  enum class Out { Report, Empty, Bytes };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    int exit_code;
    int signal;
    std::string err;
    Out out;
  };
  const Case cases[] = {
      {"exit code and stderr",
       {"agents", "--json"},
       {{"QUORVEL_STANDIN_EXIT_CODE", "3"}, {"QUORVEL_STANDIN_STDERR", "boom"}},
       3,
       0,
       "boom",
       Out::Report},
      {"stderr text repeated",
       {"agents", "--json"},
       {{"QUORVEL_STANDIN_STDERR", "ab"}, {"QUORVEL_STANDIN_STDERR_REPEAT", "3"}},
       0,
       0,
       "ababab",
       Out::Report},
      {"only: other arguments run clean",
       {"agents", "--json"},
       {{"QUORVEL_STANDIN_ONLY", "agents list --json"}, {"QUORVEL_STANDIN_EXIT_CODE", "4"}},
       0,
       0,
       "",
       Out::Report},
      {"only: matching arguments get the faults",
       {"agents", "list", "--json"},
       {{"QUORVEL_STANDIN_ONLY", "agents list --json"}, {"QUORVEL_STANDIN_EXIT_CODE", "4"}},
       4,
       0,
       "",
       Out::Report},
      {"print bytes",
       {"agents", "--json"},
       {{"QUORVEL_STANDIN_PRINT_BYTES", "200000"}},
       0,
       0,
       "",
       Out::Bytes},
      {"empty stdout text",
       {"agents", "--json"},
       {{"QUORVEL_STANDIN_STDOUT", ""}},
       0,
       0,
       "",
       Out::Empty},
      {"signal", {"agents", "--json"}, {{"QUORVEL_STANDIN_SIGNAL", "15"}}, -1, 15, "", Out::Empty},
      {"usage", {"agents"}, {}, 2, 0, "", Out::Empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = run(c.args, c.env);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.signal, c.signal);
    // Usage text is checked only by its start.
    if (c.exit_code == 2) {
      EXPECT_TRUE(result.err.starts_with("usage: quorvel ")) << result.err;
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    switch (c.out) {
      case Out::Report: {
        simdjson::dom::parser parser;
        EXPECT_EQ(parser.parse(result.out).error(), simdjson::SUCCESS);
        break;
      }
      case Out::Empty:
        EXPECT_EQ(result.out, "");
        break;
      case Out::Bytes:
        // PRINT_BYTES replaces the report with that many 'x' bytes.
        EXPECT_EQ(result.out, std::string(200000, 'x'));
        break;
    }
  }
}

}  // namespace
