// The single-instance guard for sessions without a message bus: a lock file and a socket in a
// private per-user folder. Whoever holds the lock (flock, so a dead holder frees it) is the
// first instance and listens on the socket; a later launch hands its working folder and
// arguments over through the socket and exits with the status the first one answers.
// Plain POSIX: the executable's hand-over module and the shell both use it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace quorvel::guard {

struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

LaunchRequest request_of_this_process(int argc, char** argv);

// The private folder that holds the lock and the socket: `app_id` under $XDG_RUNTIME_DIR, or
// under the cache folder where there is no usable runtime folder. Created 0700; refused unless
// it is a real folder owned by this user.
std::expected<std::string, std::string> guard_folder(const std::string& app_id);

// One connection of a second launch to the first instance, read without blocking.
class IncomingLaunch {
 public:
  enum class Progress { More, Done, Refused };
  explicit IncomingLaunch(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // Reads what has arrived; Done once the whole request is in (see `request`).
  Progress read_available();
  const LaunchRequest& request() const { return request_; }
  // Best effort: the second launch exits with this status.
  void answer(int status);

 private:
  UniqueFd fd_;
  std::string buffer_;
  LaunchRequest request_;
};

// The first instance's side: holds the lock for the life of the process.
class InstanceServer {
 public:
  InstanceServer(UniqueFd lock, UniqueFd listen)
      : lock_(std::move(lock)), listen_(std::move(listen)) {}

  int listen_fd() const { return listen_.get(); }
  // A waiting connection from a process of this user, or null (none waiting, or refused).
  std::unique_ptr<IncomingLaunch> accept_launch();

 private:
  UniqueFd lock_;
  UniqueFd listen_;
};

struct Claim {
  // Set when this process is now the first instance.
  std::unique_ptr<InstanceServer> server;
  // Otherwise: true when a first instance took the request over, with its answer.
  bool handed_over = false;
  int status = 0;
};

struct ClaimOptions {
  // False only probes: without a first instance the result is neither server nor hand-over.
  bool become_first = true;
  // How long a held lock may go without a listening socket (the holder is starting up).
  std::chrono::milliseconds connect_for{5000};
  // How long the first instance may take to answer, as long as a bus call may.
  std::chrono::milliseconds answer_within{25000};
};

// Becomes the first instance or hands `request` over to it. An error says why neither worked.
std::expected<Claim, std::string> claim_or_hand_over(const std::string& folder,
                                                     const LaunchRequest& request,
                                                     const ClaimOptions& options = {});

}  // namespace quorvel::guard
