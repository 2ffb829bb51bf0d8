// What one stand-in command produced, before the test controls decide what reaches the streams.
#pragma once

#include <string>
#include <string_view>

namespace standin {

struct CommandOutput {
  std::string out;
  std::string err;
  int status = 0;
};

// Writes everything, retrying short writes and EINTR; false when the descriptor refuses.
bool write_all(int fd, std::string_view bytes);

// Reads a whole file; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& content);

}  // namespace standin
