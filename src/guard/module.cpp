// The one symbol the executable looks up in the hand-over module.
#include <cstring>

#include "guard/hand_over.hpp"

// `why` receives the reason of a failure, NUL-terminated and cut to `why_size`.
extern "C" __attribute__((visibility("default"))) int quorvel_hand_over(int argc, char** argv,
                                                                        char* why,
                                                                        std::size_t why_size) {
  std::string reason;
  const int status = quorvel::guard::hand_over_to_first_instance(argc, argv, reason);
  if (why_size > 0) {
    std::strncpy(why, reason.c_str(), why_size - 1);
    why[why_size - 1] = '\0';
  }
  return status;
}
