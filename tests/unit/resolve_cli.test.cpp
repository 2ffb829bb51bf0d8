/*
 * Tests resolve_cli, which picks the quorvel executable from an ordered list of candidates (the
 * QUORVEL_CLI variable, cli_path in tray.json, the user's .local/bin, the system locations, then a
 * bare name for PATH lookup) and returns the winner, how it was found and one line for each
 * candidate it passed over. Each test runs in a ResolveCliTest fixture: a fresh temporary HOME
 * with both overrides unset and two system locations that only exist once a test makes them. The
 * same tray.json also feeds read_settings and unload_setting, whose notify_on, unload_page_after
 * and tray_icon rules are checked here. The home_folder, quorvel_home and
 * default_system_candidates helpers are checked at the end.
 */
#include "cli/resolve_cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/home_folder.hpp"
#include "report/json_read.hpp"
#include "support/test_env.hpp"

namespace quorvel {

// gtest looks up this PrintTo to show a failed ResolvedCli comparison, with each tried line on its
// own row so that long lists stay readable.
static void PrintTo(const ResolvedCli& r, std::ostream* os) {
  *os << "{path \"" << r.path << "\", via \"" << r.via << "\", tried [";
  for (const std::string& line : r.tried) *os << "\n  \"" << line << "\"";
  *os << "]}";
}

namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Blank and invalid values give this same line, so tried[0] cannot tell an unset QUORVEL_CLI from
// a refused one.
constexpr const char* kEnvNotSet = "QUORVEL_CLI environment override (not set)";

// Changes the working folder for the scope.
class ScopedCwd {
 public:
  // The old folder is taken before switching so the destructor can restore it. The working folder
  // is process-wide, so it also applies to any thread started inside the scope.
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A temporary home with nothing configured and two stand-in system locations that do not exist.
class ResolveCliTest : public ::testing::Test {
 protected:
  // Nothing creates this folder up front. make_file and write_config create whatever parents they
  // need, so an untouched home has no config and no local bin.
  std::string home() const { return (tmp_ / "home").string(); }
  std::string cfg() const { return home() + "/.quorvel/tray.json"; }
  std::string local_bin() const { return home() + "/.local/bin/quorvel"; }
  // For example, sys(2) is tmp_/sys2/quorvel.
  std::string sys(int i) const { return (tmp_ / ("sys" + std::to_string(i)) / "quorvel").string(); }
  std::vector<std::string> system() const { return {sys(1), sys(2)}; }

  // The ofstream is a temporary, so it is closed at the end of its statement, before chmod runs.
  // The default 0755 makes the file executable, and the path is returned so that it can be used
  // inline.
  std::string make_file(const std::string& path, mode_t mode = 0755) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Each call truncates and rewrites the whole tray.json under the fixture's home.
  void write_config(const std::string& content) const {
    fs::create_directories(fs::path(cfg()).parent_path());
    std::ofstream(cfg(), std::ios::binary) << content;
  }
  // Passes the fixture's two temporary locations in place of default_system_candidates, so the
  // real system folders never affect a test.
  ResolvedCli resolve() const { return resolve_cli(system()); }

  // tmp_ must be declared before home_, because home_'s initializer calls home(), which reads
  // tmp_. Members are built in declaration order.
  TempDir tmp_;
  // Both overrides are unset for every test. A test that needs one shadows it with its own
  // ScopedEnv.
  ScopedEnv cli_{"QUORVEL_CLI", std::nullopt};
  ScopedEnv quorvel_home_{"QUORVEL_HOME", std::nullopt};
  ScopedEnv home_{"HOME", home()};
};

// Only candidates passed over before the winner appear in tried. sys(2) wins, so it gets no line.
TEST_F(ResolveCliTest, OnlyASystemLocationExists) {
  make_file(sys(2));
  EXPECT_EQ(resolve(), (ResolvedCli{sys(2),
                                    "well-known install location",
                                    {kEnvNotSet, cfg() + " (not present)",
                                     local_bin() + " (not present)", sys(1) + " (not present)"}}));
}

// When nothing is found, the path is the bare name, so the process launcher searches PATH. All
// five candidates are listed in order.
TEST_F(ResolveCliTest, NothingFoundFallsBackToPathLookupAfterTryingEverything) {
  EXPECT_EQ(resolve(),
            (ResolvedCli{"quorvel",
                         "PATH lookup",
                         {kEnvNotSet, cfg() + " (not present)", local_bin() + " (not present)",
                          sys(1) + " (not present)", sys(2) + " (not present)"}}));
}

// An accepted override is returned byte for byte, even with blanks or a path that does not exist,
// and tried stays empty. A blank value, including Unicode spaces, or invalid UTF-8 falls through
// to the next candidates, here sys(1).
TEST_F(ResolveCliTest, EnvironmentOverrideIsUsedUntrimmedUnlessBlankOrInvalid) {
  make_file(sys(1));
  struct Case {
    const char* name;
    std::string value;
    bool chosen;
  };
  const Case cases[] = {
      {"surrounding blanks kept", " /opt/x ", true},
      {"missing path not checked", "/no/such/quorvel", true},
      {"empty", "", false},
      {"three blanks", "   ", false},
      {"tabs and line feeds", "\t\n\r", false},
      {"ideographic space", "\u3000\u00a0", false},
      {"invalid UTF-8", "/opt/\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This shadows the fixture's unset QUORVEL_CLI for one iteration only, so every case starts
    // from the same state.
    ScopedEnv cli("QUORVEL_CLI", c.value);
    const ResolvedCli got = resolve();
    if (c.chosen) {
      EXPECT_EQ(got, (ResolvedCli{c.value, "QUORVEL_CLI environment override", {}}));
    } else {
      EXPECT_EQ(got.path, sys(1));
      ASSERT_FALSE(got.tried.empty());
      EXPECT_EQ(got.tried[0], kEnvNotSet);
    }
  }
}

// Each way tray.json can fail to give a path leaves exactly one line at index 1, and resolution
// then goes on. A file that cannot be read, such as a folder or one that is not UTF-8, counts as
// not present. A parse error names its position. A null, absent or blank cli_path counts as unset,
// and a target that is missing or is a folder "does not exist".
TEST_F(ResolveCliTest, TrayConfigThatDoesNotApplyLeavesOneLineAndResolutionContinues) {
  const std::string missing = (tmp_ / "nowhere" / "quorvel").string();
  const std::string folder = (tmp_ / "a-folder").string();
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: tray.json is a folder
    std::string line;
  };
  const Case cases[] = {
      {"tray.json is a folder", std::nullopt, cfg() + " (not present)"},
      {"not UTF-8", "{\"cli_path\": \"/x\xff\"}", cfg() + " (not present)"},
      {"not JSON", "cli_path = /usr/bin/quorvel",
       cfg() + " (unparseable: expected a value at line 1 column 1)"},
      {"not an object", "[]",
       cfg() + " (unparseable: invalid type: array, expected an object at line 1 column 1)"},
      {"cli_path null", R"({"cli_path": null})", cfg() + " (no cli_path set)"},
      {"cli_path absent", R"({"other": 1})", cfg() + " (no cli_path set)"},
      {"cli_path blank", R"({"cli_path": " \t"})", cfg() + " (no cli_path set)"},
      {"cli_path missing", R"({"cli_path": ")" + missing + R"("})",
       cfg() + " (configured cli_path `" + missing + "` does not exist)"},
      {"cli_path a folder", R"({"cli_path": ")" + folder + R"("})",
       cfg() + " (configured cli_path `" + folder + "` does not exist)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous iteration's file, or its folder in the first case, so that write_config
    // and create_directories start clean.
    fs::remove_all(cfg());
    if (c.content) {
      write_config(*c.content);
    } else {
      // Making tray.json itself a folder checks that only regular files are read.
      fs::create_directories(cfg());
    }
    EXPECT_EQ(resolve(), (ResolvedCli{"quorvel",
                                      "PATH lookup",
                                      {kEnvNotSet, c.line, local_bin() + " (not present)",
                                       sys(1) + " (not present)", sys(2) + " (not present)"}}));
  }
}

// A cli_path pointing at a regular file beats the existing local bin. The execute bit is not
// checked (0644 still wins), unknown keys are ignored, and a symlink is returned as its own path,
// not its target.
TEST_F(ResolveCliTest, ConfiguredRegularFileWinsOverWellKnownLocations) {
  make_file(local_bin());
  const std::string target = make_file((tmp_ / "engine" / "quorvel").string());
  const std::string not_executable = make_file((tmp_ / "engine" / "plain").string(), 0644);
  const std::string link = (tmp_ / "engine" / "link").string();
  fs::create_symlink(target, link);
  for (const std::string& path : {target, not_executable, link}) {
    SCOPED_TRACE(path);
    write_config(R"({"cli_path": ")" + path + R"(", "extra": [1, 2]})");
    EXPECT_EQ(resolve(), (ResolvedCli{path, "cli_path in " + cfg(), {kEnvNotSet}}));
  }
}

// A relative cli_path is checked against the working folder at the moment of the call. From the
// temporary root it exists and is returned unchanged. From home() it does not exist.
TEST_F(ResolveCliTest, RelativeCliPathIsTakenFromTheWorkingFolderAndKeptAsWritten) {
  make_file((tmp_ / "tools" / "quorvel").string());
  write_config(R"({"cli_path": "tools/quorvel"})");
  {
    ScopedCwd cwd(tmp_.path());
    EXPECT_EQ(resolve(), (ResolvedCli{"tools/quorvel", "cli_path in " + cfg(), {kEnvNotSet}}));
  }
  ScopedCwd cwd(home());
  EXPECT_EQ(resolve().tried.at(1), cfg() + " (configured cli_path `tools/quorvel` does not exist)");
}

// A name without a slash is checked in the working folder, so it is run from there too: started
// bare, it would be searched on PATH.
TEST_F(ResolveCliTest, BareCliPathRunsTheFileThatWasChecked) {
  make_file((tmp_ / "quorvel-here").string());
  write_config(R"({"cli_path": "quorvel-here"})");
  ScopedCwd cwd(tmp_.path());
  // The bare name comes back with "./" in front. That is the only change made to it.
  EXPECT_EQ(resolve(), (ResolvedCli{"./quorvel-here", "cli_path in " + cfg(), {kEnvNotSet}}));
}

// The system sees a path only up to its first NUL, so such a path names no file of its own.
TEST_F(ResolveCliTest, CliPathHoldingANulNamesNoFile) {
  const std::string target = make_file((tmp_ / "engine" / "quorvel").string());
  // The JSON escape becomes a real NUL byte inside the parsed cli_path.
  write_config(R"({"cli_path": ")" + target + R"(\u0000/elsewhere"})");
  const ResolvedCli got = resolve();
  EXPECT_EQ(got.path, "quorvel");
  // The length 11 is needed because a char pointer alone would stop at the NUL, leaving only an
  // empty string.
  EXPECT_EQ(got.tried.at(1), cfg() + " (configured cli_path `" + target +
                                 std::string("\0/elsewhere", 11) + "` does not exist)");
}

// What may stand where tray.json should: only a regular file of at most 64 KiB is read. The
// rest is "not present", at once: a FIFO without a writer would block a plain open forever, and
// a device would be read without end.
TEST_F(ResolveCliTest, TrayJsonThatIsNotASmallRegularFileIsNotPresent) {
  const std::string target = make_file((tmp_ / "engine" / "quorvel").string());
  const std::string config = R"({"cli_path": ")" + target + R"("})";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool read;
  };
  // Inserts spaces right after the opening brace, so the JSON stays valid and is exactly `size`
  // bytes long. This needs size to be at least config.size(). For example, a 40-byte config padded
  // to 65536 gets 65496 spaces.
  const auto padded = [&](std::size_t size) {
    std::string text = config;
    text.insert(1, size - text.size(), ' ');
    return text;
  };
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(cfg().c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", cfg()); }, false},
      {"link to /dev/null", [&] { fs::create_symlink("/dev/null", cfg()); }, false},
      {"64 KiB and one byte", [&] { write_config(padded(64 * 1024 + 1)); }, false},
      {"exactly 64 KiB", [&] { write_config(padded(64 * 1024)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cfg());
    fs::create_directories(fs::path(cfg()).parent_path());
    c.make();
    // Off this thread, so that a resolution that blocks fails the test instead of hanging it.
    auto pending = std::async(std::launch::async, [&] { return resolve(); });
    // The wait is on resolve itself. A future from std::async also blocks in its destructor, so
    // without the unblocking open below, the test would hang rather than fail.
    if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "resolve_cli waited on tray.json";
      // A writer that comes and goes ends the blocked read with end of file.
      ::close(::open(cfg().c_str(), O_WRONLY | O_NONBLOCK));
    }
    // get() waits for the worker, which has finished or has been released by now, and then
    // compares as usual.
    const ResolvedCli got = pending.get();
    if (c.read) {
      EXPECT_EQ(got, (ResolvedCli{target, "cli_path in " + cfg(), {kEnvNotSet}}));
    } else {
      EXPECT_EQ(got.tried.at(1), cfg() + " (not present)");
    }
  }
}

// notify_on: the three names, else the default, with the refused value's JSON text when there is
// one to name. The file is judged as for cli_path, and a wrong notify_on leaves cli_path alone.
TEST_F(ResolveCliTest, NotifyOnNamesASettingOrFallsBackToRed) {
  // In each case the target exists, so any config that parses also gives a usable cli_path.
  const std::string target = make_file((tmp_ / "engine" / "quorvel").string());
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no tray.json
    NotifySetting expected;
  };
  // Every with() config starts with a valid cli_path, which the check in the loop uses to confirm
  // that notify_on never disturbs it.
  const auto with = [&](const std::string& value) {
    return R"({"cli_path": ")" + target + R"(", "notify_on": )" + value + "}";
  };
  // A refused value is named by its JSON text in compact form, so `[ "off" ]` becomes `["off"]`
  // and escapes stay as written. A file that does not parse, including one with a repeated key,
  // gives the plain default with nothing named.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"key absent", R"({"cli_path": null})", {}},
      {"null", with("null"), {}},
      {"red", with(R"("red")"), {NotifyOn::Red, std::nullopt}},
      {"yellow", with(R"("yellow")"), {NotifyOn::Yellow, std::nullopt}},
      {"off", with(R"("off")"), {NotifyOn::Off, std::nullopt}},
      {"a name in capitals", with(R"("Off")"), {NotifyOn::Red, R"("Off")"}},
      {"blanks around", with(R"(" off")"), {NotifyOn::Red, R"(" off")"}},
      {"another word", with(R"("always")"), {NotifyOn::Red, R"("always")"}},
      {"a control character", with(R"("o\u0001ff")"), {NotifyOn::Red, R"("o\u0001ff")"}},
      {"false", with("false"), {NotifyOn::Red, "false"}},
      {"a number", with("0"), {NotifyOn::Red, "0"}},
      {"a list", with(R"([ "off" ])"), {NotifyOn::Red, R"(["off"])"}},
      {"repeated key: the file is unparseable", R"({"notify_on": "off", "notify_on": "off"})", {}},
      {"not JSON", "notify_on = off", {}},
      {"not an object", R"(["off"])", {}},
      {"not UTF-8", "{\"notify_on\": \"off\", \"x\": \"\xff\"}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cfg());
    if (c.content) write_config(*c.content);
    EXPECT_EQ(read_settings().notify_on, c.expected);
    // Only configs built by with() start this way. The null cli_path of "key absent" is left out
    // because it names no target.
    if (c.content && c.content->starts_with(R"({"cli_path": ")")) {
      EXPECT_EQ(resolve().path, target) << "notify_on changed what cli_path means";
    }
  }
  // With HOME unset and QUORVEL_HOME still unset by the fixture, no config can be found and every
  // setting takes its default.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(read_settings(), ReadSettings{});
}

// unload_page_after: whole seconds from 0, or false for never; anything else the default with
// its JSON text. The file is judged as for cli_path.
TEST_F(ResolveCliTest, UnloadPageAfterIsWholeSecondsOrFalse) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no tray.json
    UnloadSetting expected;
  };
  // Durations run from 0 to 31622400, which is 366 days times 86400 seconds. false means never
  // unload.
  const auto with = [](const std::string& value) {
    return R"({"notify_on": "red", "unload_page_after": )" + value + "}";
  };
  const UnloadSetting fallback{};
  // A refused value keeps the default duration and records its JSON text so that it can be
  // reported.
  const auto refused = [](const char* json) { return UnloadSetting{kDefaultUnloadAfter, json}; };
  const Case cases[] = {
      {"no file", std::nullopt, fallback},
      {"key absent", R"({"cli_path": null})", fallback},
      {"null", with("null"), fallback},
      {"zero: as soon as it hides", with("0"), {seconds(0), std::nullopt}},
      {"seconds", with("45"), {seconds(45), std::nullopt}},
      {"a year", with("31622400"), {seconds(31622400), std::nullopt}},
      {"false: never", with("false"), {std::nullopt, std::nullopt}},
      {"true", with("true"), refused("true")},
      {"negative", with("-1"), refused("-1")},
      {"a fraction", with("1.5"), refused("1.5")},
      {"more than a year", with("31622401"), refused("31622401")},
      // The readers take no integer beyond 64 bits: the file as a whole is unusable.
      {"beyond 64 bits", with("18446744073709551616"), fallback},
      {"a text", with(R"("600")"), refused(R"("600")")},
      {"a list", with("[ 1 ]"), refused("[1]")},
      {"not JSON", "unload_page_after = 0", fallback},
      {"repeated key: the file is unparseable", R"({"unload_page_after": 0, "unload_page_after": 0})",
       fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cfg());
    if (c.content) write_config(*c.content);
    EXPECT_EQ(unload_setting(), c.expected);
  }
}

// tray_icon: "colour" or "symbolic"; anything else the default with its JSON text.
TEST_F(ResolveCliTest, TrayIconIsColourOrSymbolic) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    TrayIconSetting expected;
  };
  const auto with = [](const std::string& value) {
    return R"({"notify_on": "red", "tray_icon": )" + value + "}";
  };
  const auto refused = [](const char* json) {
    return TrayIconSetting{TrayIconStyle::Colour, json};
  };
  // The "colour" case expecting {} shows that the default style is Colour with nothing named.
  // Spelling and case must match exactly.
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"key absent", R"({"cli_path": null})", {}},
      {"null", with("null"), {}},
      {"colour", with(R"("colour")"), {}},
      {"symbolic", with(R"("symbolic")"), {TrayIconStyle::Symbolic, std::nullopt}},
      {"American spelling", with(R"("color")"), refused(R"("color")")},
      {"case matters", with(R"("Symbolic")"), refused(R"("Symbolic")")},
      {"a flag", with("true"), refused("true")},
      {"not JSON: the default, nothing named", "tray_icon = symbolic", {}},
  };
  // Each iteration starts with no tray.json, and the "no file" case writes none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cfg());
    if (c.content) write_config(*c.content);
    EXPECT_EQ(read_settings().tray_icon, c.expected);
  }
}

// With QUORVEL_HOME set, tray.json sits directly in that folder, not under .quorvel, and the
// config under HOME is ignored. A blank QUORVEL_HOME counts as unset, so HOME's config applies
// again.
TEST_F(ResolveCliTest, QuorvelHomeLocatesTheConfigInsteadOfHome) {
  const std::string from_home = make_file((tmp_ / "a" / "quorvel").string());
  const std::string from_qhome = make_file((tmp_ / "b" / "quorvel").string());
  write_config(R"({"cli_path": ")" + from_home + R"("})");
  const fs::path qhome = tmp_ / "qhome";
  fs::create_directories(qhome);
  std::ofstream(qhome / "tray.json") << R"({"cli_path": ")" + from_qhome + R"("})";
  {
    ScopedEnv env("QUORVEL_HOME", qhome.string());
    EXPECT_EQ(
        resolve(),
        (ResolvedCli{from_qhome, "cli_path in " + (qhome / "tray.json").string(), {kEnvNotSet}}));
  }
  ScopedEnv blank("QUORVEL_HOME", "  ");
  EXPECT_EQ(resolve().path, from_home);
}

// An unset, empty, blank or non-UTF-8 HOME gives one "no home directory" line for the config. The
// local bin is then skipped with no line at all, although its file exists under the fixture's
// home.
TEST_F(ResolveCliTest, WithoutAHomeFolderTheConfigAndLocalBinAreSkipped) {
  make_file(local_bin());
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("  "), std::optional<std::string>(home() + "\xfe")}) {
    SCOPED_TRACE(value.value_or("<unset>"));
    ScopedEnv env("HOME", value);
    EXPECT_EQ(resolve(), (ResolvedCli{"quorvel",
                                      "PATH lookup",
                                      {kEnvNotSet, "tray config (no home directory found)",
                                       sys(1) + " (not present)", sys(2) + " (not present)"}}));
  }
}

// QUORVEL_HOME alone is enough to look for tray.json. The local bin still needs HOME, so it gets
// no line.
TEST_F(ResolveCliTest, QuorvelHomeAloneStillReadsTheConfig) {
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv qhome("QUORVEL_HOME", (tmp_ / "qhome").string());
  EXPECT_EQ(resolve().tried,
            (std::vector<std::string>{kEnvNotSet,
                                      (tmp_ / "qhome" / "tray.json").string() + " (not present)",
                                      sys(1) + " (not present)", sys(2) + " (not present)"}));
}

// A folder and a dangling symlink both count as not present. A symlink to a regular file with mode
// 0600 is accepted and returned as the link's own path. Once the folder is replaced by a file, the
// earlier local bin wins.
TEST_F(ResolveCliTest, CandidatesAreTriedInOrderAndOnlyRegularFilesCount) {
  fs::create_directories(local_bin());  // a folder where the executable would be
  fs::create_directories(fs::path(sys(1)).parent_path());
  fs::create_symlink(tmp_ / "dangling", sys(1));
  const std::string real = make_file((tmp_ / "real").string(), 0600);
  fs::create_directories(fs::path(sys(2)).parent_path());
  fs::create_symlink(real, sys(2));
  EXPECT_EQ(resolve(), (ResolvedCli{sys(2),
                                    "well-known install location",
                                    {kEnvNotSet, cfg() + " (not present)",
                                     local_bin() + " (not present)", sys(1) + " (not present)"}}));

  fs::remove(local_bin());
  make_file(local_bin());
  EXPECT_EQ(resolve().path, local_bin());
}

// Order matters: resolve_cli tries the candidates in the order given.
TEST(ResolveCli, DefaultSystemCandidates) {
  EXPECT_EQ(default_system_candidates(),
            (std::vector<std::string>{"/usr/local/bin/quorvel", "/opt/homebrew/bin/quorvel"}));
}

// HOME is returned as set, untrimmed and with any trailing slash, unless it is unset or invalid
// UTF-8. QUORVEL_HOME is used untrimmed unless it is unset, empty, blank or invalid UTF-8. In
// those cases it becomes HOME plus "/.quorvel", with no doubled slash: "/home/ana/" gives
// "/home/ana/.quorvel".
TEST(HomeFolders, HomeDirAndQuorvelHomeFollowTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> quorvel_home;
    std::optional<std::string> expected_home;
    std::optional<std::string> expected_quorvel_home;
  };
  const Case cases[] = {
      {"both set", "/home/ana", "/data/q", "/home/ana", "/data/q"},
      {"home only", "/home/ana", std::nullopt, "/home/ana", "/home/ana/.quorvel"},
      {"home with trailing slash", "/home/ana/", std::nullopt, "/home/ana/", "/home/ana/.quorvel"},
      {"home untrimmed", " /home/ana", "", " /home/ana", " /home/ana/.quorvel"},
      {"blank quorvel home", "/h", " \t", "/h", "/h/.quorvel"},
      {"quorvel home untrimmed", std::nullopt, " /q ", std::nullopt, " /q "},
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"invalid UTF-8 home", "/home/\xc3", std::nullopt, std::nullopt, std::nullopt},
      {"invalid UTF-8 quorvel home", "/h", "/q\x80", "/h", "/h/.quorvel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("HOME", c.home);
    ScopedEnv quorvel("QUORVEL_HOME", c.quorvel_home);
    EXPECT_EQ(home_folder(HomeRule::Shown), c.expected_home);
    EXPECT_EQ(quorvel_home(HomeRule::Shown), c.expected_quorvel_home);
  }
}

}  // namespace
}  // namespace quorvel
