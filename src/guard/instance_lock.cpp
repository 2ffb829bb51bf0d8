/*
 * Implements the lock-file and socket guard used where there is no session bus. claim_or_hand_over
 * opens the lock file in the folder from guard_folder and tries a non-blocking flock. The process
 * that gets the lock binds the socket and keeps both descriptors in an InstanceServer; any other
 * process connects, sends its request and waits for a one-byte status. The first instance takes
 * connections with accept_launch and calls read_available on each IncomingLaunch until it reports
 * Done, then replies with answer. A request is a 32-bit body length in host byte order, followed
 * by the working folder and each argument, each ending in NUL.
 */
#include "guard/instance_lock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quorvel::guard {
namespace {

constexpr const char* kLockName = "/instance.lock";
constexpr const char* kSocketName = "/instance.sock";
// A launch's arguments and folder; far beyond what a desktop passes, small enough to refuse junk.
constexpr std::uint32_t kMaxRequest = 1u << 20;

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder of ours that nobody else can enter: created when missing, never through a link.
std::expected<void, std::string> private_folder(const std::string& path) {
  // EEXIST is accepted here; the lstat below then decides whether what already exists may be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(path));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link, even one to a folder, fails the S_ISDIR
  // test.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno_text(path));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(path + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(path + " belongs to another user");
  // An existing folder of ours with group or other bits set is tightened to 0700 rather than
  // refused.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return std::unexpected(errno_text(path));
  }
  return {};
}

// The strict comparison leaves room for the terminating NUL: with a 108-byte sun_path and the
// 14-character socket name, a folder of up to 93 characters fits.
bool fits_socket_path(const std::string& folder) {
  return folder.size() + std::strlen(kSocketName) < sizeof(sockaddr_un::sun_path);
}

// Unset or relative values count as absent and give an empty string.
std::string env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : "";
}

// Tries XDG_CACHE_HOME, then HOME plus "/.cache", then the password entry's home; returns an empty
// string when none of them is an absolute path.
std::string cache_base() {
  if (auto cache = env_path("XDG_CACHE_HOME"); !cache.empty()) return cache;
  std::string home = env_path("HOME");
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
      home = pw->pw_dir;
    }
  }
  return home.empty() ? "" : home + "/.cache";
}

sockaddr_un socket_address(const std::string& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + kSocketName;
  // Copies the NUL too; this relies on guard_folder having already checked the length with
  // fits_socket_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// On the launching side this checks the owner of the listening socket, on the first instance the
// connecting process; a failed getsockopt counts as another user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Example: cwd "/tmp" and args {"tray", "--x"} give the 14-byte body "/tmp\0tray\0--x\0", preceded
// by 4 bytes holding 14.
std::string encode(const LaunchRequest& request) {
  std::string body = request.cwd;
  body.push_back('\0');
  for (const auto& arg : request.args) {
    body += arg;
    body.push_back('\0');
  }
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string message(sizeof size, '\0');
  std::memcpy(message.data(), &size, sizeof size);
  return message + body;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct HandOverFault {
  std::string text;
  bool no_answer = false;  // the connection closed without one: the holder may have ended
};

// Only a failed send or a connection closed without a status byte set no_answer, which lets the
// caller retry; another owner and a time-out are final.
std::expected<int, HandOverFault> hand_over(int fd, const LaunchRequest& request,
                                            std::chrono::milliseconds answer_within) {
  if (!same_user(fd))
    return std::unexpected(HandOverFault{"the guard socket belongs to another user"});
  if (!write_all(fd, encode(request)))
    return std::unexpected(HandOverFault{errno_text("cannot send the launch"), true});
  pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
  int ready;
  do {
    ready = ::poll(&waiting, 1, static_cast<int>(answer_within.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return std::unexpected(HandOverFault{"the running tray did not answer"});
  unsigned char status = 0;
  ssize_t n;
  do {
    n = ::recv(fd, &status, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return std::unexpected(HandOverFault{"the running tray refused the launch", true});
  // A single unsigned byte, so the status is 0 to 255 and never equals kNoFirstInstance.
  return status;
}

std::expected<std::unique_ptr<InstanceServer>, std::string> listen_as_first(
    const std::string& folder, UniqueFd lock) {
  const std::string path = folder + kSocketName;
  // Whatever is there was left by a first instance that has ended: the lock is ours now.
  ::unlink(path.c_str());
  // Non-blocking, so accept_launch returns null instead of blocking when nobody waits.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_text("socket"));
  sockaddr_un address = socket_address(folder);
  // On any failure `lock` is destroyed on return, which closes it and frees the flock for the next
  // launch.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    return std::unexpected(errno_text(path));
  }
  // The server keeps the lock descriptor open, so the flock lasts exactly as long as the server
  // does.
  return std::make_unique<InstanceServer>(std::move(lock), std::move(fd));
}

}  // namespace

LaunchRequest request_of_this_process(int argc, char** argv) {
  LaunchRequest request;
  for (int i = 0; i < argc; ++i) request.args.emplace_back(argv[i]);
  // A working folder longer than this buffer makes getcwd fail and leaves cwd empty.
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size())) request.cwd = cwd.c_str();
  return request;
}

// The runtime folder's failure reason is reported only when there is no cache base to fall back
// on.
std::expected<std::string, std::string> guard_folder(const std::string& app_id) {
  std::string why;
  if (auto runtime = env_path("XDG_RUNTIME_DIR"); !runtime.empty()) {
    const std::string folder = runtime + "/" + app_id;
    auto made = fits_socket_path(folder) ? private_folder(folder)
                                         : std::unexpected(folder + " is too long for a socket");
    if (made) return folder;
    why = made.error();
  }
  const std::string base = cache_base();
  if (base.empty()) return std::unexpected(why.empty() ? "no runtime or cache folder" : why);
  const std::string folder = base + "/" + app_id;
  if (!fits_socket_path(folder)) return std::unexpected(folder + " is too long for a socket");
  // Creates only the cache base itself, so its parent has to exist already.
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(base));
  auto made = private_folder(folder);
  if (!made) return std::unexpected(made.error());
  return folder;
}

std::expected<Claim, std::string> claim_or_hand_over(const std::string& folder,
                                                     const LaunchRequest& request,
                                                     const ClaimOptions& options) {
  const std::string lock_path = folder + kLockName;
  // O_NOFOLLOW refuses a symbolic link at the lock path. The lock file is never removed; only the
  // flock on it matters.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(errno_text(lock_path));
  // This deadline bounds only failed connects; hand-overs that got no answer are counted by
  // ended_holders instead.
  const auto give_up_at = std::chrono::steady_clock::now() + options.connect_for;
  // Hand-overs that got no answer (the holder ended meanwhile); bounded, as on the bus.
  constexpr int kAttempts = 5;
  int ended_holders = 0;
  while (true) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // A probe releases the lock at once: `lock` closes on return, and the Claim has neither a
      // server nor a hand-over.
      if (!options.become_first) return Claim{};
      auto server = listen_as_first(folder, std::move(lock));
      if (!server) return std::unexpected(server.error());
      return Claim{.server = std::move(*server)};
    }
    // EWOULDBLOCK means a live process holds the lock; any other error ends the claim.
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text(lock_path));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_text("socket"));
    sockaddr_un address = socket_address(folder);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      auto status = hand_over(fd.get(), request, options.answer_within);
      if (status) return Claim{.server = nullptr, .handed_over = true, .status = *status};
      // A holder that ended during the hand-over frees the lock: then this launch is next.
      if (!status.error().no_answer || ++ended_holders >= kAttempts)
        return std::unexpected(status.error().text);
      // The loop tries flock again first, so a holder that ended lets this launch become the first
      // instance.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The holder has not bound its socket yet, or is ending: ask again shortly.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      return std::unexpected("the running tray does not listen on " + folder + kSocketName);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::unique_ptr<IncomingLaunch> InstanceServer::accept_launch() {
  // Returns null when no connection waits; a connection from another user is closed as `fd` goes
  // out of scope.
  UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd || !same_user(fd.get())) return nullptr;
  return std::make_unique<IncomingLaunch>(std::move(fd));
}

// Called each time the socket is readable and appends to buffer_ across calls, so a request may
// arrive in pieces.
IncomingLaunch::Progress IncomingLaunch::read_available() {
  char chunk[4096];
  bool closed = false;
  while (!closed) {
    ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return Progress::Refused;
    closed = n == 0;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    // Anything longer than the length field plus kMaxRequest is refused before it can grow the
    // buffer further.
    if (buffer_.size() > sizeof(std::uint32_t) + kMaxRequest) return Progress::Refused;
  }
  std::uint32_t size = 0;
  const bool sized = buffer_.size() >= sizeof size;
  if (sized) std::memcpy(&size, buffer_.data(), sizeof size);
  if (sized && (size > kMaxRequest || size == 0)) return Progress::Refused;
  if (!sized || buffer_.size() < sizeof size + size)
    return closed ? Progress::Refused : Progress::More;
  // Example: a 14-byte body with 18 bytes in the buffer is Done, fewer bytes on an open connection
  // give More, and any extra byte is refused. The last byte must be NUL, so every find below
  // succeeds.
  if (buffer_.size() > sizeof size + size || buffer_.back() != '\0') return Progress::Refused;
  std::string_view body(buffer_.data() + sizeof size, size);
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < body.size();) {
    const std::size_t end = body.find('\0', start);
    parts.emplace_back(body.substr(start, end - start));
    start = end + 1;
  }
  // The body is non-empty and ends in NUL, so there is always at least one part: the first is the
  // folder, the rest are the arguments.
  request_.cwd = std::move(parts.front());
  request_.args.assign(std::make_move_iterator(parts.begin() + 1),
                       std::make_move_iterator(parts.end()));
  return Progress::Done;
}

void IncomingLaunch::answer(int status) {
  // Only the low 8 bits are sent; a failed write is ignored.
  const char byte = static_cast<char>(status);
  write_all(fd_.get(), std::string(1, byte));
}

}  // namespace quorvel::guard
