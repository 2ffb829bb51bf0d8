// Re-emits template JSON compactly, expanding date placeholders in texts and, on request,
// spoiling some texts with invalid UTF-8 for the reader's tests.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

struct EmitOptions {
  std::int64_t now = 0;       // seconds since the epoch, for placeholders
  bool invalid_utf8 = false;  // append kInvalidUtf8 to the texts of the keys in kSpoiledKeys
};

inline constexpr std::string_view kInvalidUtf8 = "\xC3\x28\xFF";
inline constexpr std::string_view kSpoiledKeys[] = {"generated_from", "role_narrative", "title",
                                                    "label"};

// A JSON string literal; bytes from 0x80 up pass through unchanged, valid or not.
void append_string(std::string& out, std::string_view text);

// A text found under `key`: placeholders expanded, spoiled when asked to.
void append_text(std::string& out, std::string_view key, std::string_view text,
                 const EmitOptions& options);

void append_value(std::string& out, simdjson::dom::element value, const EmitOptions& options,
                  std::string_view key = {});

// `"key":` with the separator that precedes every member but the first.
void append_key(std::string& out, std::string_view key, bool& first);

}  // namespace standin
