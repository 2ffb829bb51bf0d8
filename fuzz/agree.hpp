// What every reader target checks: the fast and the strict pass agree on accepting or refusing
// and on the record read, and the public reader gives what the strict pass gives.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "base/utf8.hpp"
#include "strict_reader.hpp"

namespace quorvel::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The "report" member of a written result, as compact JSON text.
inline std::string written_report(const std::string& written) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  check(parser.parse(written).get(root) == simdjson::SUCCESS, "the writer wrote invalid JSON");
  simdjson::dom::element report;
  check(root["report"].get(report) == simdjson::SUCCESS, "the written result has no report");
  return simdjson::minify(report);
}

// Readers take valid UTF-8 only: callers replace invalid sequences first, as the reads do.
inline std::string as_text(const std::uint8_t* data, std::size_t size) {
  return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

// The result of the public reader, once checked against both passes.
template <typename R>
std::expected<R, JsonError> read_checked(std::string_view text) {
  const std::optional<R> fast = fast_read<R>(text);
  const std::expected<R, JsonError> strict = strict_read<R>(text);
  if (fast) {
    check(strict.has_value(), "the fast pass accepts what the strict pass refuses");
    check(*strict == *fast, "the two passes read different records");
  } else if (strict) {
    check(has_number_the_fast_pass_cannot_hold(text),
          "the strict pass accepts what the fast pass declines, without an outsize number");
  }
  const std::expected<R, JsonError> got = public_read(text, static_cast<const R*>(nullptr));
  check(got == strict, "the public reader differs from the strict pass");
  if (!got) check(!got.error().description.empty(), "a refusal without a description");
  return got;
}

}  // namespace quorvel::fuzz
