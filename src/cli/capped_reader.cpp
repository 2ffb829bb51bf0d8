#include "cli/capped_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvel {

namespace {

// Reads to end of stream. EINTR is retried: it is no fault of the pipe. Other errors end the read
// as if the stream had ended.
Capture drain(int fd, std::size_t cap) {
  Capture capture;
  // The whole cap at once, plus room for a parser's padding: only the pages written are ever
  // touched, and a large output is neither copied nor faulted in again at each doubling.
  capture.bytes.reserve(cap + 64);
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (capture.bytes.size() >= cap) {
      capture.truncated = true;
      continue;
    }
    const std::size_t keep = std::min(got, cap - capture.bytes.size());
    capture.bytes.append(chunk, keep);
    if (keep < got) capture.truncated = true;
  }
  return capture;
}

}  // namespace

CappedReader::CappedReader(std::future<Capture> message, std::thread thread)
    : message_(std::move(message)), thread_(std::move(thread)) {}

CappedReader::~CappedReader() {
  if (thread_.joinable()) thread_.detach();
}

Capture CappedReader::finish(std::chrono::milliseconds wait) && {
  const Capture late{{}, true};
  if (!message_.valid() || message_.wait_for(wait) != std::future_status::ready) return late;
  try {
    Capture capture = message_.get();
    if (thread_.joinable()) thread_.join();
    return capture;
  } catch (const std::future_error&) {
    return late;  // the thread ended without sending
  }
}

std::expected<CappedReader, int> spawn_capped_reader(UniqueFd pipe, std::size_t cap) {
  std::promise<Capture> promise;
  std::future<Capture> message = promise.get_future();
  try {
    // The thread owns the pipe and the promise's shared state, so it may outlive the reader.
    std::thread thread([pipe = std::move(pipe), cap, promise = std::move(promise)]() mutable {
      try {
        promise.set_value(drain(pipe.get(), cap));
      } catch (...) {
        // Out of memory: the promise breaks and finish() reports the stream as lost.
      }
      pipe.reset();
    });
    return CappedReader(std::move(message), std::move(thread));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().value());
  }
}

}  // namespace quorvel
