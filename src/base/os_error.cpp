#include "base/os_error.hpp"

#include <cstring>

namespace quorvel {

std::string os_error_description(int error) {
  // strerrordesc_np, unlike strerror, is thread-safe and never localised.
  const char* description = ::strerrordesc_np(error);
  return description ? description : "Unknown error " + std::to_string(error);
}

std::string os_error_text(int error) {
  return os_error_description(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace quorvel
