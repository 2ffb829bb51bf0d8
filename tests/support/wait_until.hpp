// The one polling loop of the C++ tests: it bounds a wait for something that happens
// asynchronously (a child's exec, its death, a socket's next bytes) and measures nothing.
#pragma once

#include <chrono>
#include <thread>

namespace quorvel::test {

// Asks `done` every `interval` until it says yes or `limit` has passed; returns its last answer.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace quorvel::test
