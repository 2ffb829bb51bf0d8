// The repeated-key check for the keys of one object that no record field claims.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvel::json {

// Small objects scan a stack shared by the nested objects of one read; large ones switch to a
// hash set so the check stays linear. The keys must outlive the set.
class KeySet {
 public:
  explicit KeySet(std::vector<std::string_view>& stack) : stack_(stack), mark_(stack.size()) {}
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;
  ~KeySet() { stack_.resize(mark_); }

  // False when the key was already there.
  bool insert(std::string_view key) {
    if (big_) return big_->insert(key).second;
    for (std::size_t i = mark_; i < stack_.size(); ++i) {
      if (stack_[i] == key) return false;
    }
    stack_.push_back(key);
    if (stack_.size() - mark_ > kLinearLimit) {
      big_ = std::make_unique<std::unordered_set<std::string_view>>(
          stack_.begin() + static_cast<std::ptrdiff_t>(mark_), stack_.end());
    }
    return true;
  }

 private:
  static constexpr std::size_t kLinearLimit = 32;
  std::vector<std::string_view>& stack_;
  std::size_t mark_;
  std::unique_ptr<std::unordered_set<std::string_view>> big_;
};

}  // namespace quorvel::json
