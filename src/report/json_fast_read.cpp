#include "report/json_fast_read.hpp"

#include <simdjson.h>

#include <algorithm>
#include <memory>
#include <memory_resource>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "report/json_fields.hpp"
#include "report/json_key_set.hpp"

namespace quorvel::json {

namespace {

namespace dom = simdjson::dom;

template <typename T>
concept Record = requires {
  Fields<T>::all;
};

// Each member is read once into a default-constructed record: repeated keys fail before.
class TapeWalker {
 public:
  TapeWalker(std::vector<std::string_view>& keys, std::pmr::memory_resource* arena)
      : keys_(keys), alloc_(arena) {}

  template <Record R>
  bool read(dom::element v, R& out) {
    dom::object obj;
    if (v.get_object().get(obj)) return false;
    std::uint32_t seen = 0;
    std::size_t next = 0;
    KeySet unknown(keys_);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const std::string_view key = it.key();
      const int index = field_index<R>(key, next);
      if (index < 0) {
        if (!unknown.insert(key) || !skip(it.value())) return false;
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << index;
      if (seen & bit) return false;
      seen |= bit;
      next = static_cast<std::size_t>(index) + 1;
      const bool ok = visit_field<R>(static_cast<std::size_t>(index),
                                     [&](auto member) { return read(it.value(), out.*member); });
      if (!ok) return false;
    }
    return (Fields<R>::required & ~seen) == 0;
  }

 private:
  template <typename A>
  bool read(dom::element v, std::basic_string<char, std::char_traits<char>, A>& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    if constexpr (std::is_same_v<A, std::pmr::polymorphic_allocator<char>>) {
      std::destroy_at(&out);  // empty: the record was default-constructed
      std::construct_at(&out, s, alloc_);
    } else {
      out.assign(s);
    }
    return true;
  }
  bool read(dom::element v, bool& out) { return v.get_bool().get(out) == simdjson::SUCCESS; }
  // The tape keeps an integer as UINT64 only above INT64's range, and a fraction or exponent as a
  // double, so these accept exactly the integers in the field's range.
  bool read(dom::element v, std::int64_t& out) {
    return v.get_int64().get(out) == simdjson::SUCCESS;
  }
  bool read(dom::element v, std::uint64_t& out) {
    return v.get_uint64().get(out) == simdjson::SUCCESS;
  }
  template <typename T>
  bool read(dom::element v, std::optional<T>& out) {
    if (v.is_null()) return true;
    return read(v, out.emplace());
  }

  // Sized once: the tape knows each array's length.
  template <typename T, typename A>
  bool read(dom::element v, std::vector<T, A>& out) {
    dom::array array;
    if (v.get_array().get(array)) return false;
    in_arena(out);
    out.reserve(array.size());
    for (dom::element e : array) {
      if constexpr (std::is_same_v<T, Text>) {
        std::string_view s;
        if (e.get_string().get(s)) return false;
        out.emplace_back(s);  // built with the list's allocator
      } else if (!read(e, out.emplace_back())) {
        return false;
      }
    }
    return true;
  }

  // Rebuilds an empty container on the read's arena: a container cannot change its resource.
  template <typename C>
  void in_arena(C& c) {
    if constexpr (std::is_same_v<typename C::allocator_type,
                                 std::pmr::polymorphic_allocator<typename C::value_type>>) {
      std::destroy_at(&c);
      std::construct_at(&c, alloc_);
    }
  }

  // The parser has validated everything but repeated keys.
  bool skip(dom::element v) {
    switch (v.type()) {
      case dom::element_type::OBJECT: {
        KeySet keys(keys_);
        dom::object obj;
        if (v.get_object().get(obj)) return false;
        for (auto it = obj.begin(); it != obj.end(); ++it) {
          if (!keys.insert(it.key()) || !skip(it.value())) return false;
        }
        return true;
      }
      case dom::element_type::ARRAY: {
        dom::array array;
        if (v.get_array().get(array)) return false;
        for (dom::element e : array) {
          if (!skip(e)) return false;
        }
        return true;
      }
      default:
        return true;
    }
  }

  std::vector<std::string_view>& keys_;
  std::pmr::polymorphic_allocator<char> alloc_;
};

// What a thread keeps from one read to the next: the parser's index, tape and string buffer, sized
// for the largest text read since the reader last gave them back.
struct FastWorkspace {
  dom::parser parser;
  std::vector<std::string_view> keys;
};

FastWorkspace& this_thread_workspace() {
  thread_local FastWorkspace ws;
  return ws;
}

}  // namespace

std::size_t fast_workspace_capacity() { return this_thread_workspace().parser.capacity(); }

void release_fast_workspace() {
  FastWorkspace& ws = this_thread_workspace();
  ws.parser = dom::parser{};
  ws.keys = {};
}

template <typename R>
bool fast_read(const char* text, std::size_t size, R& out) {
  FastWorkspace& ws = this_thread_workspace();
  // Allocated here, not on demand by parse(), so that the depth limit is ours.
  const std::size_t capacity = std::max(size, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY);
  if (ws.parser.capacity() < capacity && ws.parser.allocate(capacity, kMaxDepth)) return false;
  dom::element root;
  if (ws.parser.parse(text, size, false).get(root)) return false;
  std::pmr::memory_resource* arena = std::pmr::get_default_resource();
  if constexpr (std::is_same_v<R, AgentsReport>) arena = out.arena.start(size);
  return TapeWalker(ws.keys, arena).read(root, out);
}

template bool fast_read(const char*, std::size_t, AgentsReport&);
template bool fast_read(const char*, std::size_t, RosterReport&);
template bool fast_read(const char*, std::size_t, TrayConfig&);

}  // namespace quorvel::json
