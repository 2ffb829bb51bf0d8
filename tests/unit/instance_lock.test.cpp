// The single-instance guard without a bus, between real sockets and locks in one process: a
// second launch's request arrives whole, malformed ones are refused, a released lock frees the
// guard, and the folder is private or refused.
#include "guard/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "support/test_env.hpp"
#include "support/wait_until.hpp"

namespace quorvel::guard {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Serves one launch as the tray's main loop does: accept, read until whole, answer.
std::unique_ptr<IncomingLaunch> serve_one(InstanceServer& server, int status,
                                          IncomingLaunch::Progress* progress = nullptr) {
  // accept_launch is polled because it returns nullptr while no connection is waiting. After five
  // seconds without one, serve_one gives up and returns nullptr.
  std::unique_ptr<IncomingLaunch> launch;
  if (!test::wait_until([&] { return (launch = server.accept_launch()) != nullptr; },
                        std::chrono::seconds(5))) {
    return nullptr;
  }
  // read_available is polled while it reports More. It ends at Done for a whole request or at
  // Refused for a malformed one.
  auto step = IncomingLaunch::Progress::More;
  test::wait_until(
      [&] { return (step = launch->read_available()) != IncomingLaunch::Progress::More; },
      std::chrono::seconds(5));
  if (progress) *progress = step;
  // Only a whole request is answered, so a refused sender never receives a status.
  if (step == IncomingLaunch::Progress::Done) launch->answer(status);
  return launch;
}

int mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Keeps only the permission and special bits. lstat describes a link itself rather than its
  // target, and if it fails the zeroed struct gives 0.
  return st.st_mode & 07777;
}

TEST(InstanceLock, ASecondLaunchHandsItsArgumentsAndFolderOverAndExitsWithTheAnswer) {
  TempDir dir;
  // In an empty folder no one holds the guard, so this claim becomes the first instance and gets a
  // server for later launches.
  auto first = claim_or_hand_over(dir.path().string(), {{"quorvel-tray"}, "/"});
  ASSERT_TRUE(first && first->server);
  // The arguments include an empty one and one with a space, and the folder holds a space, so the
  // request must keep exact argument boundaries.
  const LaunchRequest sent{{"quorvel-tray", "", "two words", "caf\xc3\xa9", "%U"}, "/tmp/a b"};
  // What the second launch saw: an error, or whether it handed over, with which status.
  std::string outcome;
  // The second launch waits for the first to answer, so it runs on its own thread while this
  // thread serves it. outcome is written there and read only after join.
  std::thread second([&] {
    auto claim = claim_or_hand_over(dir.path().string(), sent);
    outcome = !claim ? claim.error()
              : claim->server
                  ? "became the first"
                  : std::to_string(claim->handed_over) + " " + std::to_string(claim->status);
  });
  auto launch = serve_one(*first->server, 7);
  second.join();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->request().args, sent.args);
  EXPECT_EQ(launch->request().cwd, sent.cwd);
  // "1 7" is handed_over printed as 1, then the status 7 that serve_one answered with.
  EXPECT_EQ(outcome, "1 7");
}

TEST(InstanceLock, AProbeNeverBecomesTheFirstInstance) {
  TempDir dir;
  // With become_first false, the claim only looks for a holder and never takes the guard itself.
  auto probe = claim_or_hand_over(dir.path().string(), {{"x"}, "/"}, {.become_first = false});
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->server || probe->handed_over);
  // It held nothing: a real launch right after becomes the first.
  auto first = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(first && first->server);
}

TEST(InstanceLock, AnEndedFirstInstanceLeavesItsFilesButNotTheGuard) {
  TempDir dir;
  auto first = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(first && first->server);
  first->server.reset();  // as a process's death releases its lock
  // The socket file stays behind, so the next claim must judge the guard by the lock and not by
  // the file being there.
  ASSERT_TRUE(std::filesystem::exists(dir / "instance.sock"));
  auto next = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(next && next->server);
}

TEST(InstanceLock, AHeldLockWithNobodyListeningIsAFailureInTime) {
  TempDir dir;
  auto first = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(first && first->server);
  ::unlink((dir / "instance.sock").c_str());
  auto claim = claim_or_hand_over(dir.path().string(), {{"x"}, "/"},
                                  {.connect_for = std::chrono::milliseconds(100)});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("does not listen"), std::string::npos) << claim.error();
}

TEST(InstanceLock, UnansweredLaunchesGiveUp) {
  TempDir dir;
  auto first = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(first && first->server);
  // Nothing serves this server, so the launch connects and sends but never gets an answer;
  // answer_within limits the wait.
  auto claim = claim_or_hand_over(dir.path().string(), {{"x"}, "/"},
                                  {.answer_within = std::chrono::milliseconds(100)});
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "the running tray did not answer");
}

TEST(InstanceLock, AFirstInstanceThatEndsDuringTheHandOverLeavesTheGuardToTheLaunch) {
  TempDir dir;
  auto first = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(first && first->server);
  // Starts as an error, so the assertions fail plainly if the thread never assigns a result.
  std::expected<Claim, std::string> claim = std::unexpected("not yet");
  std::thread second([&] { claim = claim_or_hand_over(dir.path().string(), {{"x"}, "/"}); });
  // It takes the launch in, then ends without answering.
  std::unique_ptr<IncomingLaunch> launch;
  ASSERT_TRUE(test::wait_until([&] { return (launch = first->server->accept_launch()) != nullptr; },
                               std::chrono::seconds(5)));
  // The lock and the accepted connection are both dropped with no answer sent. The waiting launch
  // must then take the guard itself rather than fail.
  first->server.reset();
  launch.reset();
  second.join();
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(claim->server);
}

TEST(InstanceLock, AFirstInstanceThatKeepsClosingUnansweredIsAFailure) {
  TempDir dir;
  auto first = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(first && first->server);
  std::expected<Claim, std::string> claim = std::unexpected("not yet");
  std::thread second([&] { claim = claim_or_hand_over(dir.path().string(), {{"x"}, "/"}); });
  // Alive, holding the lock, and closing every connection: bounded retries, then the reason.
  std::atomic<bool> done = false;
  // Each accepted connection goes out of scope at once and closes unanswered, while the first
  // instance keeps holding the lock. The launch's retries must therefore end in a failure rather
  // than loop.
  std::thread refuser([&] {
    while (!done) {
      if (auto launch = first->server->accept_launch()) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  second.join();
  // done is atomic because the refuser thread reads it while this thread sets it.
  done = true;
  refuser.join();
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error(), "the running tray refused the launch");
}

// The first four bytes carry the size in host byte order, followed by the body. The size need not
// match the body, which the malformed cases rely on.
std::string frame(std::uint32_t size, const std::string& body) {
  std::string bytes(sizeof size, '\0');
  std::memcpy(bytes.data(), &size, sizeof size);
  return bytes + body;
}

TEST(InstanceLock, MalformedRequestsAreRefusedUnanswered) {
  using P = IncomingLaunch::Progress;
  struct Case {
    const char* name;
    std::string bytes;
    P expected;
  };
  // Two texts, "/" and "a", each ended by a NUL: four bytes, matching the size 4 in the
  // well-formed frame.
  const std::string body("/\0a\0", 4);
  // "too large" declares 1 MiB plus one byte, so the size alone must be refused. "closed before
  // whole" promises 10 bytes but sends 4. "size cut short" sends only two of the four size bytes.
  const Case cases[] = {
      {"well formed", frame(4, body), P::Done},
      {"empty", frame(0, ""), P::Refused},
      {"too large", frame((1u << 20) + 1, body), P::Refused},
      {"no closing NUL", frame(3, std::string("/\0a", 3)), P::Refused},
      {"bytes after the request", frame(4, body) + "x", P::Refused},
      {"closed before whole", frame(10, body), P::Refused},
      {"size cut short", std::string("\x04\x00", 2), P::Refused},
  };
  TempDir dir;
  auto first = claim_or_hand_over(dir.path().string(), {{"x"}, "/"});
  ASSERT_TRUE(first && first->server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir / "instance.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    ::shutdown(fd, SHUT_WR);
    P progress = P::More;
    // The status 0 is sent only when the frame reads as Done.
    auto launch = serve_one(*first->server, 0, &progress);
    EXPECT_EQ(progress, c.expected);
    ::close(fd);
  }
}

TEST(GuardFolder, PrivateInTheRuntimeFolderElseInTheCache) {
  TempDir dir;
  const std::string runtime = (dir / "runtime").string(), cache = (dir / "cache").string();
  std::filesystem::create_directories(runtime);
  // The cache folder stays set for the whole test; every refused runtime folder falls back to it.
  ScopedEnv cache_env("XDG_CACHE_HOME", cache);
  {
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime);
    // The guard folder is the runtime folder joined with the given id, and it is created with mode
    // 0700.
    EXPECT_EQ(guard_folder("app.Id"), runtime + "/app.Id");
    EXPECT_EQ(mode_of(runtime + "/app.Id"), 0700);
    // Loosened later: made private again.
    ::chmod((runtime + "/app.Id").c_str(), 0755);
    EXPECT_EQ(guard_folder("app.Id"), runtime + "/app.Id");
    EXPECT_EQ(mode_of(runtime + "/app.Id"), 0700);
  }
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
  };
  // linked.Id inside the runtime folder is a link to the test folder, so a lookup of that id there
  // finds a link in place of a folder.
  std::filesystem::create_directory_symlink(dir.path(), runtime + "/linked.Id");
  const Case to_cache[] = {
      {"no runtime folder", std::nullopt},
      {"a relative runtime folder", "relative/run"},
      {"a runtime path too long for a socket", runtime + "/" + std::string(120, 'x')},
      {"a link in the guard folder's place", runtime},
  };
  for (const auto& c : to_cache) {
    SCOPED_TRACE(c.name);
    // A nullopt value leaves the variable unset for that case, as in "no runtime folder".
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", c.runtime);
    // In every case the guard falls back to the cache, where linked.Id is a real folder and is
    // made private.
    EXPECT_EQ(guard_folder("linked.Id"), cache + "/linked.Id");
    EXPECT_EQ(mode_of(cache + "/linked.Id"), 0700);
  }
  // Nowhere to go at all.
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime);
  // With the cache pointing at the runtime folder as well, the fallback reaches the same link, so
  // no place is left and the call returns an error.
  ScopedEnv cache_link("XDG_CACHE_HOME", runtime);
  auto refused = guard_folder("linked.Id");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("is not a folder"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace quorvel::guard
