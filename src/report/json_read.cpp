/*
 * Reads the agents report, the roster report and the tray config from JSON into records, strictly.
 * Each entry point first gets the text followed by simdjson padding: a copy in the thread's
 * reusable buffer, or the string's own spare capacity for the in-place read. It then tries the
 * fast tape pass and falls back to Reader. Reader walks the text with simdjson's on-demand parser
 * over the same field tables, and on failure records an offset and message that positioned turns
 * into line and column. Per-thread workspaces keep the parsers and buffer between reads until
 * trim_reader_workspace frees them.
 */
#include "report/json_read.hpp"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "report/json_fast_read.hpp"
#include "report/json_fields.hpp"
#include "report/json_key_set.hpp"
#include "report/json_read_internal.hpp"
#include "report/json_syntax.hpp"
#include "report/json_token.hpp"

namespace quorvel {

namespace {

namespace od = simdjson::ondemand;

using json::KeySet;
using json::kMaxDepth;

// Selects the record overloads of read over the string, number, optional and vector ones: any type
// with a Fields table qualifies.
template <typename T>
concept Record = requires {
  json::Fields<T>::all;
};

// First byte of a token; a NUL (never a valid start) for none.
char first(std::string_view raw) { return raw.empty() ? '\0' : raw[0]; }

// The error text with its position: line and column (in bytes), both from 1.
JsonError positioned(std::string_view text, std::size_t offset, std::string what) {
  // An offset past the end is reported at the position just after the last byte.
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t nl = text.find('\n'); nl < offset; nl = text.find('\n', nl + 1)) {
    ++line;
    line_start = nl + 1;
  }
  const std::size_t column = offset - line_start + 1;
  what += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return JsonError{std::move(what), line, column};
}

// What a thread keeps from one read to the next: the strict pass's parser (which allocates only
// when that pass runs) and the padded copy of the text. Kept up to kKeptReaderCapacity, which
// spares the frequent small reads the page faults of fresh buffers.
struct Workspace {
  od::parser parser;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;

  // The text copied into the buffer and followed by zeroed padding.
  char* load(std::string_view text) {
    // The buffer only grows, so a shorter text reuses the larger allocation.
    const std::size_t need = text.size() + simdjson::SIMDJSON_PADDING;
    if (capacity < need) {
      buffer.reset(new char[need]);
      capacity = need;
    }
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    // The padding is zeroed on every load, because a previous longer text may have left its bytes
    // there.
    std::memset(buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return buffer.get();
  }
};

Workspace& this_thread_workspace() {
  thread_local Workspace workspace;
  return workspace;
}

// The strict pass: slower than the fast one, but it knows where each value stands, so its
// errors say where the text breaks a rule.
class Reader {
 public:
  // `padded` holds the text followed by simdjson::SIMDJSON_PADDING readable bytes.
  Reader(std::string_view text, const char* padded)
      : text_(text), parser_(this_thread_workspace().parser), buf_(padded) {}

  template <Record R>
  std::expected<R, JsonError> document() {
    // Default-constructed, so members whose keys are absent keep their defaults.
    R out{};
    if (!read_document(out)) return std::unexpected(error());
    return out;
  }

 private:
  template <Record R>
  bool read_document(R& out) {
    od::document doc;
    const std::size_t capacity = text_.size() + simdjson::SIMDJSON_PADDING;
    if (auto e = parser_.iterate(buf_, text_.size(), capacity).get(doc)) return syntax(e, buf_);
    std::string_view raw;
    if (auto e = doc.raw_json_token().get(raw)) return syntax(e, buf_);
    // Checks the root's first byte before get_object, so a root array or number gets "invalid
    // type: ..., expected an object" rather than a bare simdjson code.
    if (first(raw) != '{') return type_error(raw, "an object", false);
    od::object obj;
    if (auto e = doc.get_object().get(obj)) return syntax(e, raw.data());
    if (!fields(obj, raw.data(), out)) return false;
    const char* rest = nullptr;
    // A location here means that bytes remain after the root object; the error points at the first
    // of them.
    if (doc.current_location().get(rest) == simdjson::SUCCESS) {
      return fail(rest, "trailing characters");
    }
    return true;
  }

  // ---- errors

  bool fail(const char* at, std::string what) {
    // Offsets are taken in the padded copy; they equal offsets in text_ because the copy starts
    // with the same bytes.
    error_offset_ = static_cast<std::size_t>(at - buf_);
    error_text_ = std::move(what);
    return false;
  }

  // The text is malformed; the description comes from the syntax scanner at the end.
  bool syntax(simdjson::error_code code, const char* at) {
    // Keeps only the code; error() later turns it into a message.
    syntax_code_ = code;
    return fail(at, "");
  }
  bool syntax(const char* at) { return syntax(simdjson::TAPE_ERROR, at); }

  bool type_error(std::string_view raw, std::string_view expected, bool nullable) {
    const auto found = json::describe_token(raw);
    if (!found) return syntax(raw.data());
    std::string what = "invalid type: " + *found + ", expected " + std::string(expected);
    if (nullable) what += " or null";
    return fail(raw.data(), std::move(what));
  }

  JsonError error() const {
    // Type and value errors use the recorded offset and text. A syntax error asks
    // find_syntax_error to rescan the whole text, and falls back to simdjson's message at the
    // recorded offset when that finds nothing.
    if (!syntax_code_) return positioned(text_, error_offset_, error_text_);
    if (auto found = json::find_syntax_error(text_)) {
      return positioned(text_, found->offset, found->message);
    }
    return positioned(
        text_, error_offset_,
        std::string("malformed JSON (") + simdjson::error_message(*syntax_code_) + ")");
  }

  bool enter(const char* at) {
    // Each object and array entered counts one level, the root object included, so with 128
    // allowed the 129th nested level fails. leave runs only on success, since any failure ends the
    // read.
    if (++depth_ > kMaxDepth) {
      return fail(at, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    return true;
  }
  void leave() { --depth_; }

  // ---- keys

  // The key's text, unescaped only when it holds an escape; `at` gets its opening quote.
  bool key_of(od::field& field, std::string_view& key, const char*& at) {
    // raw() points just past the opening quote, which is why the reported position is one byte
    // earlier.
    const char* start = field.key().raw();
    at = start - 1;
    const std::size_t n = json::quote_or_backslash(start);
    // The scan stopped at a quote, so the key holds no escape and can be viewed in place without
    // unescaping.
    if (start[n] == '"') {
      key = std::string_view(start, n);
      return true;
    }
    // Otherwise simdjson unescapes the key into its own string buffer.
    if (auto e = field.unescaped_key().get(key)) return syntax(e, at);
    return true;
  }

  bool duplicate(std::string_view key, const char* at) {
    return fail(at, "duplicate field `" + std::string(key) + "`");
  }

  // ---- values

  // Fills `out` with the string's content, unescaping only when it holds an escape.
  bool string_content(od::value& v, std::string_view raw, std::string_view& out) {
    // The same no-escape shortcut as for keys, with raw starting at the opening quote.
    const char* start = raw.data() + 1;
    const std::size_t n = json::quote_or_backslash(start);
    if (start[n] == '"') {
      // Consume the token: the parser skips an untouched string followed by ':' as if it were
      // a key, which would let `["a": 1]` through.
      od::raw_json_string ignored;
      if (auto e = v.get_raw_json_string().get(ignored)) return syntax(e, raw.data());
      out = std::string_view(start, n);
      return true;
    }
    if (auto e = v.get_string().get(out)) return syntax(e, raw.data());
    return true;
  }

  template <typename A>
  bool read(od::value& v, std::basic_string<char, std::char_traits<char>, A>& out,
            bool nullable = false) {
    const std::string_view raw = v.raw_json_token();
    // The type is judged by the token's first byte, so 5 or null in place of a string becomes an
    // "invalid type" error that describes the token found.
    if (first(raw) != '"') return type_error(raw, "a string", nullable);
    std::string_view s;
    if (!string_content(v, raw, s)) return false;
    out.assign(s);
    return true;
  }

  bool read(od::value& v, bool& out, bool nullable = false) {
    const std::string_view t = json::trim_token(v.raw_json_token());
    if (t == "true") {
      out = true;
    } else if (t == "false") {
      out = false;
    } else {
      return type_error(t, "a boolean", nullable);
    }
    return true;
  }

  bool read(od::value& v, std::int64_t& out, bool nullable = false) {
    return integer(v, out, "a signed 64-bit integer", nullable);
  }
  bool read(od::value& v, std::uint64_t& out, bool nullable = false) {
    return integer(v, out, "an unsigned 64-bit integer", nullable);
  }

  template <typename Int>
  bool integer(od::value& v, Int& out, std::string_view expected, bool nullable) {
    const std::string_view t = json::trim_token(v.raw_json_token());
    // Anything that does not start like a number, such as "5" in quotes or true, is a type error,
    // and is_json_number checks the full number grammar.
    if (t.empty() || !(t[0] == '-' || (t[0] >= '0' && t[0] <= '9')) || !json::is_json_number(t)) {
      return type_error(t, expected, nullable);
    }
    const bool negative = t[0] == '-';
    const std::string_view digits = t.substr(negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // from_chars reads only digits; stopping early without an error means a fraction or exponent
    // follows, as in 1.5 or 1e3, which is a type error.
    if (end != digits.data() + digits.size() && ec == std::errc{}) {
      return type_error(t, expected, nullable);  // fraction or exponent
    }
    bool fits = ec == std::errc{};
    if constexpr (std::is_signed_v<Int>) {
      const std::uint64_t limit = std::uint64_t{1} << 63;
      // Negative values may reach 2^63 (INT64_MIN); positive ones must stay below it. So
      // -9223372036854775808 fits and 9223372036854775808 does not.
      fits = fits && (negative ? magnitude <= limit : magnitude < limit);
      // Negating in unsigned arithmetic turns 2^63 into INT64_MIN with no signed overflow.
      out = negative ? static_cast<Int>(std::uint64_t{0} - magnitude) : static_cast<Int>(magnitude);
    } else {
      // "-0" is accepted as 0; "-1" becomes "invalid value: integer `-1`".
      fits = fits && (!negative || magnitude == 0);
      out = magnitude;
    }
    if (fits) return true;
    // An overflowing run of digits followed by a fraction or exponent, such as
    // 99999999999999999999.5, stays a type error rather than a range error.
    if (t.find_first_of(".eE") != std::string_view::npos) return type_error(t, expected, nullable);
    std::string what =
        "invalid value: integer `" + json::shown_token(t) + "`, expected " + std::string(expected);
    if (nullable) what += " or null";
    return fail(t.data(), std::move(what));
  }

  template <typename T>
  bool read(od::value& v, std::optional<T>& out, bool = false) {
    // Anything other than null is read with nullable set, so a type error there ends in "or null".
    if (json::trim_token(v.raw_json_token()) == "null") {
      out.reset();
      return true;
    }
    return read(v, out.emplace(), true);
  }

  template <typename T, typename A>
  bool read(od::value& v, std::vector<T, A>& out, bool nullable = false) {
    const std::string_view raw = v.raw_json_token();
    if (first(raw) != '[') return type_error(raw, "an array", nullable);
    // Arrays count toward the depth limit just as objects do.
    if (!enter(raw.data())) return false;
    od::array array;
    if (auto e = v.get_array().get(array)) return syntax(e, raw.data());
    for (auto element : array) {
      od::value ev;
      if (auto e = std::move(element).get(ev)) return syntax(e, raw.data());
      if (out.empty()) out.reserve(4);  // most lists are short: one allocation, not three
      if (!read(ev, out.emplace_back())) return false;
    }
    leave();
    return true;
  }

  template <Record R>
  bool read(od::value& v, R& out, bool nullable = false) {
    const std::string_view raw = v.raw_json_token();
    if (first(raw) != '{') return type_error(raw, "an object", nullable);
    od::object obj;
    if (auto e = v.get_object().get(obj)) return syntax(e, raw.data());
    return fields(obj, raw.data(), out);
  }

  // The members of one record object; `start` is its opening brace.
  template <Record R>
  bool fields(od::object& obj, const char* start, R& out) {
    if (!enter(start)) return false;
    std::uint32_t seen = 0;
    std::size_t next = 0;
    KeySet unknown(keys_);
    for (auto member : obj) {
      od::field field;
      if (auto e = std::move(member).get(field)) return syntax(e, start);
      std::string_view key;
      const char* key_at = nullptr;
      if (!key_of(field, key, key_at)) return false;
      // The search starts at the slot after the previous match, so keys in declared order match on
      // the first comparison; keys out of order are still found by wrapping around.
      const int index = json::field_index<R>(key, next);
      if (index < 0) {
        // Unclaimed keys are checked for repeats among themselves; claimed keys are checked by the
        // seen mask, one bit per field index.
        if (!unknown.insert(key)) return duplicate(key, key_at);
        if (!skip(field.value())) return false;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << index;
      if (seen & bit) return duplicate(key, key_at);
      seen |= bit;
      next = static_cast<std::size_t>(index) + 1;
      const bool ok = json::visit_field<R>(static_cast<std::size_t>(index), [&](auto member_ptr) {
        return read(field.value(), out.*member_ptr);
      });
      if (!ok) return false;
    }
    // countr_zero picks the lowest missing index, so the first missing required field in declared
    // order is named. An agent object without "id" gives "missing field `id`" at its opening
    // brace.
    if (const std::uint32_t missing = json::Fields<R>::required & ~seen) {
      return fail(
          start,
          "missing field `" +
              std::string(json::kNames<R>[static_cast<std::size_t>(std::countr_zero(missing))]) +
              "`");
    }
    leave();
    return true;
  }

  // Validates a value that no record field claims, at any depth, and drops it.
  bool skip(od::value& v) {
    const std::string_view raw = v.raw_json_token();
    switch (first(raw)) {
      case '{':
        return skip_object(v, raw);
      case '[':
        return skip_array(v, raw);
      case '"': {
        std::string_view s;
        return string_content(v, raw, s);
      }
      default: {
        const std::string_view t = json::trim_token(raw);
        // A scalar must be a literal or a valid number; a bare word such as nul goes to the syntax
        // scanner.
        if (t == "null" || t == "true" || t == "false" || json::is_json_number(t)) return true;
        return syntax(raw.data());
      }
    }
  }

  bool skip_object(od::value& v, std::string_view raw) {
    if (!enter(raw.data())) return false;
    od::object obj;
    if (auto e = v.get_object().get(obj)) return syntax(e, raw.data());
    // Every object skipped, at any depth, still rejects a repeated key.
    KeySet keys(keys_);
    for (auto member : obj) {
      od::field field;
      if (auto e = std::move(member).get(field)) return syntax(e, raw.data());
      std::string_view key;
      const char* key_at = nullptr;
      if (!key_of(field, key, key_at)) return false;
      if (!keys.insert(key)) return duplicate(key, key_at);
      if (!skip(field.value())) return false;
    }
    leave();
    return true;
  }

  bool skip_array(od::value& v, std::string_view raw) {
    if (!enter(raw.data())) return false;
    od::array array;
    if (auto e = v.get_array().get(array)) return syntax(e, raw.data());
    for (auto element : array) {
      od::value ev;
      if (auto e = std::move(element).get(ev)) return syntax(e, raw.data());
      if (!skip(ev)) return false;
    }
    leave();
    return true;
  }

  std::string_view text_;
  od::parser& parser_;
  const char* buf_;  // the padded copy of `text_`; offsets in both agree
  // The stack shared by nested KeySets; each set truncates it back to its mark when destroyed, so
  // sibling objects reuse the space.
  std::vector<std::string_view> keys_;
  int depth_ = 0;
  std::size_t error_offset_ = 0;
  std::string error_text_;
  std::optional<simdjson::error_code> syntax_code_;
};

template <Record R>
std::expected<R, JsonError> read_padded(std::string_view text, const char* padded) {
  {
    // The record lives only in this block: a declined fast pass discards it, and the strict pass
    // builds a fresh one.
    std::expected<R, JsonError> fast;
    if (json::fast_read(padded, text.size(), *fast)) return fast;
  }
  return Reader(text, padded).document<R>();
}

template <Record R>
std::expected<R, JsonError> read_copy(std::string_view text) {
  return read_padded<R>(text, this_thread_workspace().load(text));
}

}  // namespace

std::size_t reader_workspace_capacity() {
  const Workspace& ws = this_thread_workspace();
  // Counts all three buffers: the fast pass's, the strict parser's and the padded copy.
  return json::fast_workspace_capacity() + ws.parser.capacity() + ws.capacity;
}

void trim_reader_workspace() {
  // Below the limit, everything is kept; above it, every buffer is freed at once, the fast pass's
  // included.
  if (reader_workspace_capacity() <= kKeptReaderCapacity) return;
  json::release_fast_workspace();
  Workspace& ws = this_thread_workspace();
  ws.parser = od::parser{};
  ws.buffer.reset();
  ws.capacity = 0;
}

std::expected<AgentsReport, JsonError> read_agents_report(std::string_view text) {
  return read_copy<AgentsReport>(text);
}

std::expected<AgentsReport, JsonError> read_agents_report_in_place(std::string&& text) {
  const std::size_t size = text.size();
  // Without room for the padding inside the existing capacity, the text is copied as the other
  // readers do.
  if (text.capacity() - size < simdjson::SIMDJSON_PADDING) return read_copy<AgentsReport>(text);
  text.resize(size + simdjson::SIMDJSON_PADDING);  // zeros, within the capacity: no copy
  auto result = read_padded<AgentsReport>(std::string_view(text.data(), size), text.data());
  // Restores the caller's length, so the padding bytes are not left in the string.
  text.resize(size);
  return result;
}

std::expected<RosterReport, JsonError> read_roster_report(std::string_view text) {
  return read_copy<RosterReport>(text);
}

std::expected<TrayConfig, JsonError> read_tray_config(std::string_view text) {
  return read_copy<TrayConfig>(text);
}

template <typename R>
std::expected<R, JsonError> json::strict_read_padded(std::string_view text, const char* padded) {
  // Runs the strict pass alone, with no fast attempt, on text that is already padded.
  return Reader(text, padded).document<R>();
}

template std::expected<AgentsReport, JsonError> json::strict_read_padded(std::string_view,
                                                                         const char*);
template std::expected<RosterReport, JsonError> json::strict_read_padded(std::string_view,
                                                                         const char*);
template std::expected<TrayConfig, JsonError> json::strict_read_padded(std::string_view,
                                                                       const char*);

}  // namespace quorvel
