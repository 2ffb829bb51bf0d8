// Where the presence folder is, how it is made, and every start-up failure's line on stderr.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "presence/watcher_harness.hpp"
#include "presence/watcher.hpp"
#include "support/test_env.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::RefreshLog;
using test::ScopedEnv;
using test::TempDir;

// Reads the home folder from the user database for the real user id, ignoring HOME; it returns an
// empty string when the user has no entry, which the test below turns into a failed assertion.
std::string user_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

// Keeps only the low twelve mode bits (permissions plus setuid, setgid and sticky), and gives 0
// when stat fails, so a missing folder compares unequal to 0700 instead of throwing.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mask can only be read by setting it, so it is set to 0 and the old mask is put back at once
// before being returned.
mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Puts a backslash before each regex metacharacter so a temporary path can stand literally in a
// death-test pattern; for example "a.b" becomes "a\.b".
std::string regex_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(PresenceDir, FollowsTheWatchersOwnRule) {
  const std::string db = user_database_home();
  ASSERT_FALSE(db.empty()) << "this user needs an entry in the user database";
  struct Case {
    const char* name;
    std::optional<std::string> quorvel_home;
    std::optional<std::string> home;
    fs::path expected;
  };
  // An empty QUORVEL_HOME or one with a byte that is not valid text falls back to HOME, giving
  // "/h/.quorvel/presence", while HOME with the same byte is used as it stands.
  const Case cases[] = {
      {"QUORVEL_HOME wins over HOME", "/q/home", "/h", "/q/home/presence"},
      {"blanks in QUORVEL_HOME count as content", "  ", "/h", "  /presence"},
      {"a relative QUORVEL_HOME stays relative", "rel", "/h", "rel/presence"},
      {"an empty QUORVEL_HOME is unset", "", "/h", "/h/.quorvel/presence"},
      {"QUORVEL_HOME unset", std::nullopt, "/h", "/h/.quorvel/presence"},
      {"QUORVEL_HOME that is not valid text", "/q\xff", "/h", "/h/.quorvel/presence"},
      {"HOME need not be valid text", std::nullopt, "/h\xff", "/h\xff/.quorvel/presence"},
      {"HOME unset: the user database", std::nullopt, std::nullopt, db + "/.quorvel/presence"},
      {"HOME empty: the user database", std::nullopt, "", db + "/.quorvel/presence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are put back at the end of each iteration, so one case's settings never reach
    // the next.
    ScopedEnv quorvel_home("QUORVEL_HOME", c.quorvel_home);
    ScopedEnv home("HOME", c.home);
    const auto dir = presence_dir();
    ASSERT_TRUE(dir.has_value());
    // Native strings are compared byte for byte, so "  /presence" must come out with its blanks
    // exactly as given.
    EXPECT_EQ(dir->native(), c.expected.native());
  }
}

// spawn_presence_watcher end to end. Its thread outlives the test, so the log it writes to does
// too; the folder's removal at the end only brings one more refresh into that log.
TEST(PresenceDir, SpawnCreatesAndWatchesTheResolvedFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> quorvel_home;  // below the temporary folder
    std::string expected;                     // likewise
  };
  const Case cases[] = {
      {"QUORVEL_HOME set", "qh", "qh/presence"},
      {"QUORVEL_HOME empty", "", "home/.quorvel/presence"},
      {"QUORVEL_HOME unset", std::nullopt, "home/.quorvel/presence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directory(tmp / "home");
    ScopedEnv home("HOME", (tmp / "home").string());
    // A non-empty value is placed below the temporary folder, but an empty one stays empty so the
    // empty-means-unset rule is still exercised; nullopt stays nullopt.
    ScopedEnv quorvel_home("QUORVEL_HOME", c.quorvel_home.transform([&](const std::string& v) {
      return v.empty() ? v : (tmp / v).string();
    }));
    auto log = std::make_shared<RefreshLog>();
    // Capturing the shared pointer keeps the RefreshLog alive for as long as the watcher thread
    // holds this callback, even after the test returns.
    spawn_presence_watcher([log, refresh = log->callback()] { refresh(); });
    ASSERT_TRUE(log->wait_for(1)) << "the first refresh";
    EXPECT_EQ(mode_of(tmp / c.expected), 0700u);
    // The .quorvel folder under the fake home should exist only when resolution fell back to HOME,
    // so a set QUORVEL_HOME must not create it as well.
    EXPECT_EQ(fs::exists(tmp / "home" / ".quorvel"), c.expected.starts_with("home/"));
  }
}

TEST(PresenceStart, MissingFolderIsCreatedWithItsParentsThenRefreshedOnce) {
  TempDir tmp;
  const fs::path dir = tmp / "home/.quorvel/presence";
  RefreshLog log;
  {
    test::WatcherRun run(dir, log, {});
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(mode_of(dir), 0700u);
    // Parents get 0777 filtered by the umask, for example 0755 under umask 022; only the presence
    // folder itself is forced to 0700.
    EXPECT_EQ(mode_of(tmp / "home/.quorvel"), 0777u & ~process_umask()) << "default permissions";
    EXPECT_EQ(mode_of(tmp / "home"), 0777u & ~process_umask());
  }
  // With no change made inside the folder, the count stays at 1 after the run ends: creating the
  // folder does not bring a second refresh.
  EXPECT_EQ(log.count(), 1u);
}

TEST(PresenceStart, ExistingFolderGetsMode700) {
  for (const mode_t before : {0755u, 0777u, 0500u}) {
    SCOPED_TRACE(before);
    TempDir tmp;
    const fs::path dir = tmp / "presence";
    // The folder is made at 0700 and then chmod'ed, because a mode passed to mkdir is filtered by
    // the umask and 0777 could not be reached that way.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), before), 0);
    RefreshLog log;
    test::WatcherRun run(dir, log, {});
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

// A path that cannot be made a folder: the message, and neither a watch nor a first refresh.
TEST(PresenceFailures, FolderThatCannotBeCreated) {
  struct Case {
    const char* name;
    std::string plain_file;  // below the temporary folder
    std::string dir;
    std::string quoted_dir;  // after the temporary folder's path
  };
  // In the third case the quoted form escapes a quote as \", a backslash as \\, a newline as \n
  // and a tab as \t.
  const Case cases[] = {
      {"a plain file where the folder should be", "presence", "presence", "presence"},
      {"a plain file where a parent should be", "home", "home/.quorvel/presence",
       "home/.quorvel/presence"},
      {"quotes, backslashes and control characters escaped", "we\"ird\\\n\t",
       "we\"ird\\\n\t/presence", "we\\\"ird\\\\\\n\\t/presence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    tmp.write(c.plain_file, "not a folder");
    RefreshLog log;
    testing::internal::CaptureStderr();
    // It is called directly rather than through WatcherRun: on this failure it returns, so the
    // captured stderr can be read right after.
    run_presence_watcher(tmp / c.dir, log.callback(), {});
    const std::string quoted = "\"" + tmp.path().string() + "/" + c.quoted_dir + "\"";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tray: cannot create presence dir " + quoted + ": Not a directory\n");
    EXPECT_EQ(log.count(), 0u);
  }
}

// Death tests: each runs in a child process of its own, which may drop privileges or use up
// its file descriptors. A refresh there would end the child with status 3.
class PresenceChild : public testing::Test {
 protected:
  // The threadsafe style starts the test binary again for each child, which then runs the test
  // body anew rather than carrying on from the parent's state.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Status 3 stands apart from the expected 0 and from 9, which the children use when their own
  // setup fails.
  static void refuse_refresh() { ::_exit(3); }
};

TEST_F(PresenceChild, NoHomeFolderDisablesTheWatcher) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a database entry";
  constexpr uid_t kUnlisted = 54321;
  ASSERT_EQ(::getpwuid(kUnlisted), nullptr);
  EXPECT_EXIT(
      {
        ::unsetenv("QUORVEL_HOME");
        ::unsetenv("HOME");
        if (::setuid(kUnlisted) != 0) ::_exit(9);
        spawn_presence_watcher(refuse_refresh);
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "^tray: no home dir; presence watcher disabled\n$");
}

TEST_F(PresenceChild, NotifierThatCannotStart) {
  TempDir tmp;
  const fs::path dir = tmp / "presence";
  // The child caps its descriptors at 16 and opens /dev/null until open fails, so starting the
  // notifier fails with "Too many open files".
  EXPECT_EXIT(
      {
        rlimit few{};
        few.rlim_cur = few.rlim_max = 16;
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(9);
        while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
        }
        run_presence_watcher(dir, refuse_refresh, {});
        ::_exit(0);
      },
      testing::ExitedWithCode(0), "^tray: presence watcher unavailable: Too many open files\n$");
}

// A folder the user may search but not read cannot be watched. (The child runs the test body
// anew, with a temporary folder of its own: hence the pattern.)
TEST_F(PresenceChild, FolderThatCannotBeWatched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a folder to another user";
  constexpr uid_t kNobody = 65534;
  TempDir tmp;
  const fs::path dir = tmp / "presence";
  // At 0711 the temporary folder can be passed through by the other user but not listed; at 0311
  // the presence folder is searchable and writable but not readable, so the watch cannot be added.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0711), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0311), 0);
  // The child makes a temporary folder of its own, so only the parent path is fixed and "[^/\"]+"
  // matches whatever single folder name it got.
  EXPECT_EXIT(
      {
        if (::setuid(kNobody) != 0) ::_exit(9);
        run_presence_watcher(dir, refuse_refresh, {});
        ::_exit(0);
      },
      testing::ExitedWithCode(0),
      "^tray: cannot watch \"" + regex_escape(tmp.path().parent_path().string()) +
          "/[^/\"]+/presence\": Permission denied\n$");
}

}  // namespace
}  // namespace quorvel
