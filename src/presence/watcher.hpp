// Watches the presence folder (live agent sessions) with inotify and folds each burst of changes
// into one refresh. Knows nothing of the desktop: the refresh is a callback, so this builds and
// tests headless. Every failure is one "tray: " line on stderr; the application runs on without it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

namespace quorvel {

struct PresenceTiming {
  // A burst ends when no change arrives for this long...
  std::chrono::milliseconds quiet{1500};
  // ...or at the first change that arrives this long or longer after the burst's first.
  std::chrono::milliseconds burst_limit{5000};
};

// The watcher's own rule: $QUORVEL_HOME/presence when QUORVEL_HOME is set, valid UTF-8 and not
// empty (blanks count); else HOME/.quorvel/presence with $HOME when set and not empty, or the
// user database's home folder. Nothing when neither gives a home folder.
std::optional<std::filesystem::path> presence_dir();

// Resolves the folder now; then a detached thread creates it (mode 700), watches it, refreshes
// once and then once per burst, for the life of the process. Returns at once.
void spawn_presence_watcher(std::function<void()> refresh, PresenceTiming timing = {});

// The watcher thread's body, on the calling thread. Returns after a failure while starting, or
// once `stop` is requested (tests only: the application's watcher is never stopped).
void run_presence_watcher(const std::filesystem::path& dir, const std::function<void()>& refresh,
                          PresenceTiming timing, std::stop_token stop = {});

}  // namespace quorvel
