#include "presence/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/home_folder.hpp"
#include "base/os_error.hpp"
#include "base/quoted_text.hpp"
#include "base/run_guarded.hpp"
#include "base/unique_fd.hpp"

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Creation, modification (content, attributes, renames and moves) and removal, of the entries
// and of the folder itself. Access (open, read, close) is never asked for.
constexpr std::uint32_t kWatchedKinds = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// The kernel adds overflow, "watch removed" and unmount notices on its own; none qualifies.
bool qualifies(std::uint32_t mask) {
  return (mask & IN_Q_OVERFLOW) == 0 && (mask & kWatchedKinds) != 0;
}

// Unbounded FIFO of empty messages; as they carry nothing, a count stands for the queue.
class SignalChannel {
 public:
  enum class Received { Signal, Timeout, Closed };

  void send() {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    ready_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
  }

  // Queued signals are handed out before the closing is.
  Received receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return pending_ > 0 || closed_; });
    return take();
  }

  Received receive_for(Clock::duration limit) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, limit, [&] { return pending_ > 0 || closed_; })) {
      return Received::Timeout;
    }
    return take();
  }

 private:
  Received take() {
    if (pending_ == 0) return Received::Closed;
    --pending_;
    return Received::Signal;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  // Both guarded by mutex_. pending_: incremented by the notifier thread, decremented by the
  // watcher thread. closed_: set once by the notifier thread as it ends, read by the watcher.
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

// inotify on one folder, read by a thread of its own that only turns qualifying events into
// signals. Destruction stops that thread and waits for it.
class Notifier {
 public:
  static std::expected<std::unique_ptr<Notifier>, std::string> start(SignalChannel& channel) {
    UniqueFd inotify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!inotify) return std::unexpected(os_error_description(errno));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return std::unexpected(os_error_description(errno));
    std::unique_ptr<Notifier> notifier(new Notifier(std::move(inotify), std::move(wake)));
    try {
      notifier->thread_ =
          std::thread([n = notifier.get(), &channel]() noexcept { n->run(channel); });
    } catch (const std::system_error& e) {
      return std::unexpected(os_error_description(e.code().value()));
    }
    return notifier;
  }

  ~Notifier() {
    request_stop();
    if (thread_.joinable()) thread_.join();
  }
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  std::expected<void, std::string> watch(const fs::path& dir) {
    if (::inotify_add_watch(inotify_.get(), dir.c_str(), kWatchedKinds | IN_ONLYDIR) < 0) {
      return std::unexpected(os_error_description(errno));
    }
    return {};
  }

  // Safe from any thread, also from a stop callback.
  void request_stop() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  Notifier(UniqueFd inotify, UniqueFd wake)
      : inotify_(std::move(inotify)), wake_(std::move(wake)) {}

  // Sleeps in poll until events or the stop request arrive: no polling loop, no time-out.
  void run(SignalChannel& channel) {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0 || !drain(channel)) break;
    }
    channel.close();
  }

  // False when reading fails for good; the notifier then ends like a stopped one.
  bool drain(SignalChannel& channel) {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    while (true) {
      const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (qualifies(event->mask)) channel.send();
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  UniqueFd inotify_;
  UniqueFd wake_;
  std::thread thread_;
};

std::optional<std::string> create_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return ec.message();
  return std::nullopt;
}

// Each burst of signals becomes one refresh: after `quiet` without a signal, or at the first
// signal `burst_limit` or more after the burst's first. Ends when the channel closes.
void refresh_per_burst(SignalChannel& channel, const std::function<void()>& refresh,
                       PresenceTiming timing) {
  using Received = SignalChannel::Received;
  while (channel.receive() == Received::Signal) {
    const auto burst_start = Clock::now();
    while (channel.receive_for(timing.quiet) == Received::Signal &&
           Clock::now() - burst_start < timing.burst_limit) {
    }
    run_guarded(refresh);
  }
}

}  // namespace

std::optional<fs::path> presence_dir() {
  if (auto home = quorvel_home(HomeRule::Opened)) return fs::path(*home) / "presence";
  return std::nullopt;
}

void run_presence_watcher(const fs::path& dir, const std::function<void()>& refresh,
                          PresenceTiming timing, std::stop_token stop) {
  if (auto error = create_folder(dir)) {
    write_stderr_line("tray: cannot create presence dir " + quote_text(dir.native()) + ": " +
                      *error);
    return;
  }
  std::error_code ignored;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ignored);

  SignalChannel channel;
  auto notifier = Notifier::start(channel);
  if (!notifier) {
    write_stderr_line("tray: presence watcher unavailable: " + notifier.error());
    return;
  }
  if (auto watched = (*notifier)->watch(dir); !watched) {
    write_stderr_line("tray: cannot watch " + quote_text(dir.native()) + ": " + watched.error());
    return;  // destroying the notifier stops it
  }
  std::stop_callback on_stop(stop, [n = notifier->get()] { n->request_stop(); });
  run_guarded(refresh);
  refresh_per_burst(channel, refresh, timing);
}

void spawn_presence_watcher(std::function<void()> refresh, PresenceTiming timing) {
  auto dir = presence_dir();
  if (!dir) {
    write_stderr_line("tray: no home dir; presence watcher disabled");
    return;
  }
  try {
    std::thread([dir = std::move(*dir), refresh = std::move(refresh), timing]() noexcept {
      run_presence_watcher(dir, refresh, timing);
    }).detach();
  } catch (const std::system_error&) {
    // The system refused a thread: the application runs on without the watcher.
  }
}

}  // namespace quorvel
