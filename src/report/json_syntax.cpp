/*
 * Finds the first syntax error in a JSON text with one forward scan that never recurses. value()
 * reads a scalar or opens containers, pushing each non-empty one onto stack_, and after_value()
 * pops the containers that close and moves past a comma to the next key or element. run()
 * alternates the two until the stack is empty and only white space remains. The offset of the
 * first invalid UTF-8 byte is found once up front and reported as such only when a string reaches
 * it.
 */
#include "report/json_syntax.hpp"

#include <cctype>
#include <vector>

#include "base/utf8.hpp"

namespace quorvel::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plain iterative scanner: an explicit stack of open containers, so any nesting depth is safe.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text), bad_utf8_(valid_utf8_prefix(text)) {}

  // Only the first error is kept: each step returns false as soon as fail() records error_, and
  // run stops there. Leading white space is skipped once here, and after_value skips what follows
  // each value.
  std::optional<SyntaxError> run() {
    skip_space();
    for (;;) {
      if (!value()) return error_;
      if (!after_value()) return error_;
      if (done_) return std::nullopt;
    }
  }

 private:
  // Returns false so callers can stop with `return fail(...)`.
  bool fail(std::size_t at, std::string message) {
    error_ = SyntaxError{at, std::move(message)};
    return false;
  }
  bool at_end() const { return i_ >= s_.size(); }
  void skip_space() {
    while (!at_end() && is_space(s_[i_])) ++i_;
  }

  // Reads one value, or opens a container and stops where its first key or element starts.
  bool value() {
    // Loops only over nested openings: for `[[1` it opens both brackets, pushing `[` twice, and
    // returns after reading the scalar 1. An empty container such as `{}` is a complete value and
    // returns true at once.
    for (;;) {
      if (at_end()) return fail(i_, "unexpected end of text, expected a value");
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (open_container(c)) return true;
        // The first member of a non-empty object starts with a key, so the key and colon are
        // consumed here and the loop goes on with that member's value.
        if (c == '{' && !key()) return false;
        continue;
      }
      if (c == '"') return string();
      if (c == '-' || is_digit(c)) return number();
      if (c == 't') return literal("true");
      if (c == 'f') return literal("false");
      if (c == 'n') return literal("null");
      return fail(i_, "expected a value");
    }
  }

  // Steps over an opening bracket; true when the container closes at once (it is then done).
  bool open_container(char open) {
    ++i_;
    skip_space();
    // White space is skipped before looking for the close, so `[ ]` is empty too; only non-empty
    // containers go on the stack, which after_value relies on when it pops.
    if (!at_end() && s_[i_] == (open == '{' ? '}' : ']')) {
      ++i_;
      return true;
    }
    stack_.push_back(open);
    return false;
  }

  // At a key inside an object: the key, the colon, and the white space before the value.
  bool key() {
    if (at_end()) return fail(i_, "unexpected end of text inside an object");
    if (s_[i_] != '"') return fail(i_, "expected a string key");
    if (!string()) return false;
    skip_space();
    if (at_end()) return fail(i_, "unexpected end of text inside an object");
    if (s_[i_] != ':') return fail(i_, "expected `:`");
    ++i_;
    skip_space();
    return true;
  }

  // After a complete value: closes finished containers and moves to the next value.
  bool after_value() {
    for (;;) {
      skip_space();
      // An empty stack means the top-level value is complete, so anything but white space after it
      // is an error.
      if (stack_.empty()) {
        if (!at_end()) return fail(i_, "trailing characters");
        done_ = true;
        return true;
      }
      const char open = stack_.back();
      const char close = open == '{' ? '}' : ']';
      if (at_end()) {
        return fail(i_, open == '{' ? "unexpected end of text inside an object"
                                    : "unexpected end of text inside an array");
      }
      const char c = s_[i_];
      if (c == close) {
        ++i_;
        stack_.pop_back();
        continue;
      }
      if (c != ',') return fail(i_, open == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
      // The comma's offset is kept so a trailing comma in `[1,]` is reported at the comma, offset
      // 2, not at the bracket.
      const std::size_t comma = i_++;
      skip_space();
      if (!at_end() && s_[i_] == close) return fail(comma, "trailing comma");
      // In an object the next member's key is read now; in an array the next value() call in run
      // reads the element.
      return open == '{' ? key() : true;
    }
  }

  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a truncated `tru` compares unequal instead of
    // reading past it.
    if (s_.substr(i_, word.size()) != word) return fail(i_, "invalid literal");
    const std::size_t end = i_ + word.size();
    // A letter, digit or underscore right after the word, as in `nullx` or `true1`, makes the
    // whole token invalid.
    if (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) {
      return fail(i_, "invalid literal");
    }
    i_ = end;
    return true;
  }

  bool number() {
    const std::size_t start = i_;
    auto digits = [&] {
      const std::size_t from = i_;
      while (!at_end() && is_digit(s_[i_])) ++i_;
      return i_ > from;
    };
    if (s_[i_] == '-') ++i_;
    // A leading zero takes no more digits: in `012` the 0 is the integer part and the 1 then fails
    // the check below.
    if (!at_end() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return fail(start, "invalid number");
    }
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return fail(start, "invalid number");
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return fail(start, "invalid number");
    }
    // Rejects a number glued to letters, dots or signs, such as `1.2.3` or `1e5e`, at the number's
    // start offset.
    if (!at_end()) {
      const char c = s_[i_];
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-') {
        return fail(start, "invalid number");
      }
    }
    return true;
  }

  bool string() {
    ++i_;  // opening quote
    for (;;) {
      if (at_end()) return fail(i_, "unexpected end of text inside a string");
      // Checked before the byte is looked at, so the first invalid UTF-8 byte inside a string is
      // reported at its own offset; when there is none, bad_utf8_ equals the size and at_end
      // catches that first.
      if (i_ == bad_utf8_) return fail(i_, "invalid UTF-8 in string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // Raw bytes below 0x20 must be escaped; bytes from 0x80 up pass here, their UTF-8 being
      // checked through bad_utf8_.
      if (c < 0x20) return fail(i_, "control character in string");
      if (c == '\\') {
        if (!escape()) return false;
        continue;
      }
      ++i_;
    }
  }

  bool escape() {
    const std::size_t start = i_++;
    if (at_end()) return fail(i_, "unexpected end of text inside a string");
    const char c = s_[i_];
    if (c != 'u') {
      if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
        return fail(start, "invalid escape");
      }
      ++i_;
      return true;
    }
    // hex4 reads the four digits after `u`; on success i_ moves past the `u` and them, 5 bytes.
    const int unit = hex4(i_ + 1);
    if (unit < 0) return fail(start, "invalid \\u escape");
    i_ += 5;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(start, "lone surrogate in \\u escape");
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (s_.substr(i_, 2) != "\\u") return fail(start, "lone surrogate in \\u escape");
    const int low = hex4(i_ + 2);
    if (low < 0) return fail(i_, "invalid \\u escape");
    if (low < 0xDC00 || low > 0xDFFF) return fail(start, "lone surrogate in \\u escape");
    i_ += 6;
    return true;
  }

  int hex4(std::size_t at) const {
    // Checking bounds first turns an escape cut off by the end of the text into -1 rather than a
    // read out of range.
    if (at + 4 > s_.size()) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int h = hex_value(s_[at + k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t bad_utf8_;  // offset of the first invalid UTF-8 byte, or the size
  std::vector<char> stack_;
  std::optional<SyntaxError> error_;
  bool done_ = false;
};

}  // namespace

std::optional<SyntaxError> find_syntax_error(std::string_view text) { return Scanner(text).run(); }

}  // namespace quorvel::json
