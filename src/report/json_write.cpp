#include "report/json_write.hpp"

#include "report/json_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

// 1 for the bytes a JSON text must escape: control characters, quotation mark, backslash.
constexpr std::array<std::uint8_t, 256> kEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

constexpr std::array<std::string_view, 4> kHealthNames = {"grey", "green", "yellow", "red"};

// Appends JSON to one growing string. `Pretty` selects the layout at compile time so the
// compact form pays nothing for it.
template <bool Pretty>
class Writer {
 public:
  explicit Writer(std::size_t expected) {
    out_.resize_and_overwrite(expected, [](char*, std::size_t k) { return k; });
  }

  std::string take() && {
    out_.resize(len_);
    return std::move(out_);
  }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Separator and key of the next member; the value follows.
  void key(std::string_view name) {
    next_item();
    char* p = grow(name.size() + 4);
    *p++ = '"';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    *p++ = '"';
    *p++ = ':';
    if constexpr (Pretty) *p++ = ' ';
    commit(p);
  }

  // Separator before the next element of an array.
  void element() { next_item(); }

  void null() { raw("null"); }
  void boolean(bool b) { raw(b ? std::string_view("true") : std::string_view("false")); }

  template <typename Int>
  void integer(Int v) {
    char* p = grow(24);
    p = std::to_chars(p, p + 24, v).ptr;
    commit(p);
  }

  void string(std::string_view s) {
    // Worst case: every byte becomes \u00XX.
    char* p = grow(s.size() * 6 + 2);
    *p++ = '"';
    const auto* in = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = in + s.size();
    while (in < end) {
      const auto* run = in;
      while (in < end && !kEscape[*in]) ++in;
      const auto n = static_cast<std::size_t>(in - run);
      std::memcpy(p, run, n);
      p += n;
      if (in == end) break;
      p = escape(p, *in++);
    }
    *p++ = '"';
    commit(p);
  }

 private:
  static char* escape(char* p, unsigned char c) {
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
      }
    }
    return p;
  }

  void raw(std::string_view s) {
    char* p = grow(s.size());
    std::memcpy(p, s.data(), s.size());
    commit(p + s.size());
  }

  void open(char c) {
    char* p = grow(1);
    *p = c;
    commit(p + 1);
    ++depth_;
    empty_ = true;
  }

  void close(char c) {
    --depth_;
    if constexpr (Pretty) {
      if (!empty_) newline_indent();
    }
    char* p = grow(1);
    *p = c;
    commit(p + 1);
    empty_ = false;
  }

  void next_item() {
    if (!empty_) {
      char* p = grow(1);
      *p = ',';
      commit(p + 1);
    }
    empty_ = false;
    if constexpr (Pretty) newline_indent();
  }

  void newline_indent() {
    const std::size_t n = static_cast<std::size_t>(depth_) * 2;
    char* p = grow(n + 1);
    *p++ = '\n';
    std::memset(p, ' ', n);
    commit(p + n);
  }

  // Room for `n` more bytes; returns where they go. `commit` records the new end. The string
  // grows without zero-filling and is cut to the written length at the end.
  char* grow(std::size_t n) {
    if (out_.size() - len_ < n) {
      const std::size_t want = std::max(out_.size() * 2, len_ + n);
      out_.resize_and_overwrite(want, [](char*, std::size_t k) { return k; });
    }
    return out_.data() + len_;
  }
  void commit(char* end) { len_ = static_cast<std::size_t>(end - out_.data()); }

  std::string out_;
  std::size_t len_ = 0;
  int depth_ = 0;
  bool empty_ = true;
};

template <typename T>
concept Record = requires { json::Fields<T>::names; };

// One overload per value kind; declared up front so the list and optional templates find the
// record overload, and it finds them.
template <bool P> void put(Writer<P>& w, const std::string& v);
template <bool P> void put(Writer<P>& w, bool v);
template <bool P> void put(Writer<P>& w, std::int64_t v);
template <bool P> void put(Writer<P>& w, std::uint64_t v);
template <bool P> void put(Writer<P>& w, Health v);
template <bool P, typename T> void put(Writer<P>& w, const std::optional<T>& v);
template <bool P, typename T> void put(Writer<P>& w, const std::vector<T>& v);
template <bool P, Record R> void put(Writer<P>& w, const R& v);

template <bool P> void put(Writer<P>& w, const std::string& v) { w.string(v); }
template <bool P> void put(Writer<P>& w, bool v) { w.boolean(v); }
template <bool P> void put(Writer<P>& w, std::int64_t v) { w.integer(v); }
template <bool P> void put(Writer<P>& w, std::uint64_t v) { w.integer(v); }

template <bool P>
void put(Writer<P>& w, Health v) {
  w.string(kHealthNames[static_cast<std::size_t>(v)]);
}

template <bool P, typename T>
void put(Writer<P>& w, const std::optional<T>& v) {
  if (v) {
    put(w, *v);
  } else {
    w.null();
  }
}

template <bool P, typename T>
void put(Writer<P>& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& e : v) {
    w.element();
    put(w, e);
  }
  w.end_array();
}

template <bool P, Record R>
void put(Writer<P>& w, const R& v) {
  w.begin_object();
  json::for_each_field<R>([&](std::string_view name, auto member) {
    w.key(name);
    put(w, v.*member);
  });
  w.end_object();
}

template <bool P, Record R>
std::string write(const R& v, std::size_t expected) {
  Writer<P> w(expected);
  put(w, v);
  return std::move(w).take();
}

}  // namespace

std::string write_agents_result(const AgentsResult& result, JsonForm form) {
  return form == JsonForm::Pretty ? write<true>(result, 4096) : write<false>(result, 4096);
}

std::string write_roster_result(const RosterResult& result, JsonForm form) {
  return form == JsonForm::Pretty ? write<true>(result, 1024) : write<false>(result, 1024);
}

}  // namespace quorvel
