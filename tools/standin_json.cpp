/*
 * Writes simdjson DOM values back out as compact JSON, appending to the caller's string.
 * append_value recurses through arrays and objects and sends every string to append_text, which
 * expands date placeholders and appends kInvalidUtf8 under the listed keys before append_string
 * escapes it. Array elements inherit the key of their enclosing member, so strings inside an array
 * under a spoiled key are spoiled too.
 */
#include "standin_json.hpp"

#include <algorithm>

#include "standin_dates.hpp"

namespace standin {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_text(std::string& out, std::string_view key, std::string_view text,
                 const EmitOptions& options) {
  // Expansion looks at the raw text and spoiling comes after it, so a spoiled placeholder still
  // expands and then gets the extra bytes.
  std::string expanded(text);
  if (auto date = expand_placeholder(text, options.now)) expanded = std::move(*date);
  if (options.invalid_utf8 && std::ranges::find(kSpoiledKeys, key) != std::end(kSpoiledKeys)) {
    expanded += kInvalidUtf8;
  }
  append_string(out, expanded);
}

void append_key(std::string& out, std::string_view key, bool& first) {
  if (!first) out += ',';
  first = false;
  append_string(out, key);
  out += ':';
}

void append_value(std::string& out, simdjson::dom::element value, const EmitOptions& options,
                  std::string_view key) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::STRING:
      append_text(out, key, std::string_view(value), options);
      break;
    case element_type::ARRAY: {
      simdjson::dom::array items;
      if (value.get_array().get(items) != simdjson::SUCCESS) break;
      out += '[';
      bool first = true;
      for (simdjson::dom::element item : items) {
        if (!first) out += ',';
        first = false;
        append_value(out, item, options, key);
      }
      out += ']';
      break;
    }
    case element_type::OBJECT: {
      simdjson::dom::object members;
      if (value.get_object().get(members) != simdjson::SUCCESS) break;
      out += '{';
      bool first = true;
      for (auto member : members) {
        append_key(out, member.key, first);
        append_value(out, member.value, options, member.key);
      }
      out += '}';
      break;
    }
    default:
      // Numbers, booleans and null are written in simdjson's compact form, unchanged.
      out += simdjson::minify(value);
  }
}

}  // namespace standin
