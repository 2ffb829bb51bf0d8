/*
 * Validates and repairs UTF-8. valid_utf8_prefix first asks simdjson to check the whole buffer,
 * and only on failure walks it sequence by sequence with sequence_length. to_valid_utf8 starts
 * after that prefix, copies valid runs in bulk and writes U+FFFD for each maximal ill-formed
 * subpart.
 */
#include "base/utf8.hpp"

#include <simdjson.h>

#include <cstdint>
#include <utility>

namespace quorvel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `p` (1 to 4), or, when it is ill-formed, the negated
// length of its maximal subpart: the lead byte and the continuation bytes that still fit.
int sequence_length(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Stray continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF are each a
    // one-byte subpart.
    return -1;
  }
  int have = 1;
  for (int i = 1; i <= need; ++i) {
    // A sequence cut off by the end of the buffer is a subpart of the bytes it has: E2 82 at the
    // end gives -2, so one U+FFFD replaces both bytes.
    if (p + i >= end) return -have;
    const std::uint8_t b = p[i];
    // Only the second byte has narrowed bounds; E0 80 is rejected because 80 is below A0.
    const std::uint8_t min = i == 1 ? lo : 0x80;
    const std::uint8_t max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return -have;
    ++have;
  }
  return have;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return bytes.size();
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = begin + bytes.size();
  const auto* p = begin;
  while (p < end) {
    const int n = sequence_length(p, end);
    if (n < 0) break;
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

std::string to_valid_utf8(std::string_view bytes) {
  std::size_t ok = valid_utf8_prefix(bytes);
  if (ok == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* end = begin + bytes.size();
  const auto* p = begin + ok;
  const auto* run = begin;  // start of the valid bytes not yet copied
  while (p < end) {
    const int n = sequence_length(p, end);
    if (n > 0) {
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out.append(kReplacement);
    // -n is at least 1, so the walk always moves past the bad bytes.
    p += -n;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  return out;
}

std::string to_valid_utf8(std::string&& bytes) {
  if (valid_utf8_prefix(bytes) == bytes.size()) return std::move(bytes);
  return to_valid_utf8(std::string_view(bytes));
}

}  // namespace quorvel
