// The fast pass of the strict readers: simdjson's DOM parser checks the whole text, then a walk
// of its tape applies the reading rules and builds the record. It only answers yes or no. On no
// the strict reader runs, says why, and settles the rare valid text that this pass declines
// (one whose skipped values hold integers beyond 64 bits or numbers beyond a double's range).
#pragma once

#include <cstddef>

#include "report/records.hpp"

namespace quorvel::json {

// The deepest nesting of objects and arrays, the outer object included, that a read accepts:
// deep enough for any report, shallow enough that no recursive walk can exhaust a stack.
inline constexpr int kMaxDepth = 128;

// True when the `size` bytes at `text` hold a valid R, which is then in `out`; `out` must start
// default-constructed. At least simdjson::SIMDJSON_PADDING readable bytes must follow the text.
template <typename R>
bool fast_read(const char* text, std::size_t size, R& out);

extern template bool fast_read(const char*, std::size_t, AgentsReport&);
extern template bool fast_read(const char*, std::size_t, RosterReport&);
extern template bool fast_read(const char*, std::size_t, TrayConfig&);

// The text size that the calling thread's fast-pass buffers are sized for (0 when it has none).
std::size_t fast_workspace_capacity();
// Frees the calling thread's fast-pass buffers; the next read allocates afresh.
void release_fast_workspace();

}  // namespace quorvel::json
