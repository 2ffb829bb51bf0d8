// One page invocation and the way to answer it. The page's promise resolves with the JSON
// reply or rejects with a text; an invocation left unanswered rejects when its last copy goes.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvel {

struct Invocation {
  std::string command;
  std::string args_json;  // the argument object as JSON; "null" when none was given
};

// Copyable; answer on the UI thread, once (later answers are ignored).
class Reply {
 public:
  // Carries the answer to wherever the call came from: (true, json) or (false, message). Runs
  // once, on the UI thread, also for a reply dropped unanswered.
  using Finish = std::function<void(bool resolved, const std::string& text)>;
  explicit Reply(Finish finish);

  void resolve(const std::string& json) const;
  void reject(const std::string& message) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel
