// Drains one output pipe of a child on a thread of its own, keeping at most `cap` bytes and reading
// on to end of stream so the child never blocks on a full pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <future>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"

namespace quorvel {

struct Capture {
  std::string bytes;
  bool truncated = false;  // at least one byte dropped, or not delivered in time
  bool operator==(const Capture&) const = default;
};

inline constexpr std::size_t kReadChunk = 8'192;

class CappedReader {
 public:
  CappedReader(std::future<Capture> message, std::thread thread);
  CappedReader(CappedReader&&) = default;
  CappedReader& operator=(CappedReader&&) = delete;
  // A reader never finished is left to run on; it owns everything it touches.
  ~CappedReader();

  // Waits up to `wait` for the reader's message. Late or never sent: an empty capture marked
  // truncated, and the thread is left to finish on its own (its message is discarded).
  Capture finish(std::chrono::milliseconds wait = std::chrono::seconds(2)) &&;

 private:
  std::future<Capture> message_;
  std::thread thread_;
};

// Takes ownership of `pipe`. Fails with an errno when no thread can be started.
std::expected<CappedReader, int> spawn_capped_reader(UniqueFd pipe, std::size_t cap);

}  // namespace quorvel
