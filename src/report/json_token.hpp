// Inspection of one raw JSON token as the parser hands it over: from its first byte up to the
// next token, white space included. Used by the reader for checks the parser leaves undone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::json {

// The token without the white space that follows it.
std::string_view trim_token(std::string_view raw);

// Whether the whole token follows the JSON number grammar; any magnitude is accepted.
bool is_json_number(std::string_view token);

// The kind of value a token starts, for a type error: "string", "object", "array", "null",
// "boolean `true`", "number `1.5`"; nothing when it starts no valid value (a syntax error).
std::optional<std::string> describe_token(std::string_view raw);

// The token for an error text, cut short when long.
std::string shown_token(std::string_view token);

// Offset of the first '"' or '\\' at or after `p`. One must follow within readable memory less
// than 16 bytes before its end (the parser's padding guarantees it for string tokens).
inline std::size_t quote_or_backslash(const char* p) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (std::size_t i = 0;; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int hits = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (hits) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(hits)));
  }
#else
  static_assert(std::endian::native == std::endian::little, "the lowest set byte comes first");
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (std::size_t i = 0;; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    const std::uint64_t q = w ^ (kOnes * '"');
    const std::uint64_t b = w ^ (kOnes * '\\');
    // Exact for the lowest matching byte, which is all that is used.
    const std::uint64_t hit = ((q - kOnes) & ~q & kHighs) | ((b - kOnes) & ~b & kHighs);
    if (hit) return i + static_cast<std::size_t>(std::countr_zero(hit) / 8);
  }
#endif
}

}  // namespace quorvel::json
