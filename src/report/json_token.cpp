/*
 * Classifies one raw JSON token for error messages: trimming the white space after it, checking
 * the number grammar strictly, naming the kind of value it begins and shortening long tokens for
 * display. describe_token builds on the other three.
 */
#include "report/json_token.hpp"

namespace quorvel::json {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view trim_token(std::string_view raw) {
  while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
  return raw;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
  std::size_t i = 0;
  const std::size_t n = token.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && is_digit(token[i])) ++i;
    return i > from;
  };
  if (i < n && token[i] == '-') ++i;
  if (i < n && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // The whole token must be used up: `1x` or `1 2` fail here although a prefix is valid.
  return i == n;
}

std::optional<std::string> describe_token(std::string_view raw) {
  const std::string_view t = trim_token(raw);
  if (t.empty()) return std::nullopt;
  // Strings and containers are named by their first byte alone, without checking the rest.
  switch (t[0]) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    default:
      break;
  }
  if (t == "null") return "null";
  if (t == "true" || t == "false") return "boolean `" + std::string(t) + "`";
  if (is_json_number(t)) return "number `" + shown_token(t) + "`";
  // Anything else, such as `nul` or `01`, starts no valid value and yields nothing.
  return std::nullopt;
}

std::string shown_token(std::string_view token) {
  constexpr std::size_t kMax = 40;
  // Tokens over 40 bytes keep their first 40 plus `...`, so a 100-byte number is shown in 43
  // bytes.
  if (token.size() <= kMax) return std::string(token);
  return std::string(token.substr(0, kMax)) + "...";
}

}  // namespace quorvel::json
