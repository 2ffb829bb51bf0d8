/*
 * Turns QUORVEL_STANDIN_* environment variables into Controls and applies them around one command.
 * run_faults_before may delay, start sleeping child processes or hang before any work is done.
 * finish then writes the output, possibly replaced or inflated, and either raises a signal or
 * exits with the command's status or an override. QUORVEL_STANDIN_ONLY limits all of this to calls
 * whose joined arguments match it exactly.
 */
#include "standin_controls.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace standin {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The whole string must be a decimal integer that fits in 64 bits. An empty value, trailing text
// such as "10ms", or overflow gives nullopt, so the caller's default applies.
std::optional<std::int64_t> env_number(const char* name) {
  auto text = env(name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Any non-empty value except "0" turns the flag on, so "false" counts as on.
bool env_flag(const char* name) {
  auto text = env(name);
  return text && !text->empty() && *text != "0";
}

void write_pidfile(const std::string& path, pid_t pid) {
  // Writing a temporary file and then renaming it means a reader never sees a partly written pid
  // file. Failures are ignored.
  std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, std::to_string(pid) + "\n");
  close(fd);
  rename(temporary.c_str(), path.c_str());
}

// The parent carries on only once the child has written its pid (and, as a daemon, left the
// process group), so a caller that kills the group at once cannot race the child.
void spawn_sleeper(const std::string& pidfile, bool daemon, std::int64_t seconds) {
  // The child closes its copy of the read end and the parent its copy of the write end. The
  // parent's read returns once the child has written the pid file and closed its write end.
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (daemon) {
      // Starting a new session takes the child out of the caller's process group, and the daemon's
      // stderr is pointed at /dev/null.
      setsid();
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    }
    write_pidfile(pidfile, getpid());
    close(ready[1]);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // _exit skips atexit handlers and stdio flushing inherited from the parent.
    _exit(0);
  }
  close(ready[1]);
  char byte;
  if (pid > 0) {
    // read is retried only when a signal interrupts it. If fork failed, pid is negative and the
    // parent does not wait.
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  close(ready[0]);
}

// Writes count bytes of 'x' in chunks of at most 64 KiB, stopping early if a write fails. For
// example, 100000 is written as 65536 and then 34464.
void print_bytes(std::int64_t count) {
  const std::string chunk(65536, 'x');
  while (count > 0) {
    std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(chunk.size())));
    if (!write_all(STDOUT_FILENO, std::string_view(chunk).substr(0, n))) return;
    count -= static_cast<std::int64_t>(n);
  }
}

// Returns the exit status that stands unless QUORVEL_STANDIN_EXIT_CODE overrides it.
int print_stdout(const Controls& controls, const CommandOutput& output) {
  // A byte count replaces all other output and reports status 0, whatever the command returned.
  if (controls.print_bytes) {
    print_bytes(*controls.print_bytes);
    return 0;
  }
  if (!controls.output_file.empty()) {
    std::string content;
    if (!read_file(controls.output_file, content)) {
      write_all(STDERR_FILENO, "quorvel: cannot read " + controls.output_file + "\n");
      return 1;
    }
    write_all(STDOUT_FILENO, content);
  } else if (controls.stdout_text) {
    write_all(STDOUT_FILENO, *controls.stdout_text);
  } else if (!controls.signal) {
    write_all(STDOUT_FILENO, output.out);
  }
  return output.status;
}

}  // namespace

void write_log_line(std::string_view arguments) {
  auto path = env("QUORVEL_STANDIN_LOG");
  if (!path || path->empty()) return;
  // Each call appends one line. If the file cannot be opened, or the write fails, the call is
  // simply not logged.
  int fd = open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line(arguments);
  line += '\n';
  [[maybe_unused]] ssize_t ignored = write(fd, line.data(), line.size());
  close(fd);
}

Controls read_controls(std::string_view arguments) {
  auto only = env("QUORVEL_STANDIN_ONLY");
  // When ONLY is set and does not match, every control keeps its default, so the call behaves
  // normally.
  if (only && *only != arguments) return {};
  Controls controls;
  controls.delay_ms = env_number("QUORVEL_STANDIN_DELAY_MS").value_or(0);
  controls.background_child_pidfile = env("QUORVEL_STANDIN_BACKGROUND_CHILD").value_or("");
  controls.daemon_pidfile = env("QUORVEL_STANDIN_DAEMON").value_or("");
  // A daemon sleeps 10 seconds by default. A background child always sleeps 60.
  controls.daemon_seconds = env_number("QUORVEL_STANDIN_DAEMON_SECONDS").value_or(10);
  controls.hang = env_flag("QUORVEL_STANDIN_HANG");
  controls.print_bytes = env_number("QUORVEL_STANDIN_PRINT_BYTES");
  controls.output_file = env("QUORVEL_STANDIN_OUTPUT_FILE").value_or("");
  controls.stdout_text = env("QUORVEL_STANDIN_STDOUT");
  controls.stderr_text = env("QUORVEL_STANDIN_STDERR");
  controls.stderr_repeat = env_number("QUORVEL_STANDIN_STDERR_REPEAT").value_or(1);
  // The number is narrowed to int with no range check.
  if (auto number = env_number("QUORVEL_STANDIN_SIGNAL")) controls.signal = int(*number);
  if (auto number = env_number("QUORVEL_STANDIN_EXIT_CODE")) controls.exit_code = int(*number);
  controls.invalid_utf8 = env_flag("QUORVEL_STANDIN_INVALID_UTF8");
  return controls;
}

void run_faults_before(const Controls& controls) {
  if (controls.delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(controls.delay_ms));
  }
  if (!controls.background_child_pidfile.empty()) {
    spawn_sleeper(controls.background_child_pidfile, false, 60);
  }
  if (!controls.daemon_pidfile.empty()) {
    spawn_sleeper(controls.daemon_pidfile, true, controls.daemon_seconds);
  }
  while (controls.hang) pause();
}

void finish(const Controls& controls, const CommandOutput& output) {
  int status = print_stdout(controls, output);
  // The command's own stderr always follows stdout, and any extra stderr text comes after it,
  // repeated stderr_repeat times.
  write_all(STDERR_FILENO, output.err);
  if (controls.stderr_text) {
    for (std::int64_t i = 0; i < controls.stderr_repeat; ++i) {
      if (!write_all(STDERR_FILENO, *controls.stderr_text)) break;
    }
  }
  if (controls.signal) {
    // Inherited dispositions or masks must not turn the requested death into a no-op.
    ::signal(*controls.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, *controls.signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(*controls.signal);
  }
  // Reached only if no signal was requested or the raised one did not end the process.
  std::exit(controls.exit_code.value_or(status));
}

}  // namespace standin
