#include "cli/capped_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace quorvel {
namespace {

using std::chrono::milliseconds;

struct TestPipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

TestPipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

TEST(CappedReader, KeepsTheFirstBytesAndReadsOnToEndOfStream) {
  struct Case {
    const char* name;
    std::size_t written;
    std::size_t cap;
    Capture expected;
  };
  const Case cases[] = {
      {"nothing", 0, 10, {"", false}},
      {"under the cap", 9, 10, {std::string(9, 'a'), false}},
      {"exactly the cap", 10, 10, {std::string(10, 'a'), false}},
      {"one over", 11, 10, {std::string(10, 'a'), true}},
      {"many chunks over", 20 * kReadChunk + 3, kReadChunk, {std::string(kReadChunk, 'a'), true}},
      {"many chunks, exactly",
       3 * kReadChunk,
       3 * kReadChunk,
       {std::string(3 * kReadChunk, 'a'), false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPipe pipe = make_pipe();
    auto reader = spawn_capped_reader(std::move(pipe.read_end), c.cap);
    ASSERT_TRUE(reader.has_value());
    // Written from another thread: far more than a pipe holds, so the reader must keep draining
    // past the cap or the writer would block forever.
    std::thread writer(
        [&, fd = std::move(pipe.write_end)] { write_all(fd.get(), std::string(c.written, 'a')); });
    EXPECT_EQ(std::move(*reader).finish(std::chrono::seconds(30)), c.expected);
    writer.join();
  }
}

TEST(CappedReader, UndeliveredCaptureIsEmptyAndTruncatedAndTheLateReaderEndsSafely) {
  TestPipe pipe = make_pipe();
  {
    auto reader = spawn_capped_reader(std::move(pipe.read_end), 100);
    ASSERT_TRUE(reader.has_value());
    write_all(pipe.write_end.get(), "held open");
    EXPECT_EQ(std::move(*reader).finish(milliseconds(50)), (Capture{"", true}));
  }
  // The reader outlived its CappedReader; finishing its stream must not touch freed memory
  // (the sanitizer builds catch it if it does).
  write_all(pipe.write_end.get(), std::string(200, 'b'));
  pipe.write_end.reset();
  std::this_thread::sleep_for(milliseconds(50));
}

}  // namespace
}  // namespace quorvel
