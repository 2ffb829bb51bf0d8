// One page invocation and the way to answer it. The page's promise resolves with the JSON
// reply or rejects with a text; an invocation left unanswered rejects when its last copy goes.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace quorvel {

struct Invocation {
  std::string command;
  std::string args_json;  // the argument object as JSON; "null" when none was given
};

// Copyable; answer on the UI thread, once (later answers are ignored).
class Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context);

  void resolve(const std::string& json) const;
  void reject(const std::string& message) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel
