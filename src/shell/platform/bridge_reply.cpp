#include "shell/platform/bridge_reply.hpp"

#include <utility>

#include "shell/platform/ui_thread.hpp"

namespace quorvel {

struct Reply::State {
  Finish finish;  // empty once answered

  explicit State(Finish f) : finish(std::move(f)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (!finish) return;
    auto unanswered = [f = std::move(finish)] { f(false, "the command was not answered"); };
    // The last copy may be dropped by a worker; what answers lives on the UI thread.
    if (on_ui_thread()) {
      unanswered();
    } else {
      post_to_ui(std::move(unanswered));
    }
  }
};

Reply::Reply(Finish finish) : state_(std::make_shared<State>(std::move(finish))) {}

void Reply::resolve(const std::string& json) const {
  if (Finish finish = std::exchange(state_->finish, nullptr)) finish(true, json);
}

void Reply::reject(const std::string& message) const {
  if (Finish finish = std::exchange(state_->finish, nullptr)) finish(false, message);
}

}  // namespace quorvel
