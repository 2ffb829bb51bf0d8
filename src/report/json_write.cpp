#include "report/json_write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "report/health.hpp"
#include "report/json_fields.hpp"

namespace quorvel {

namespace {

// 1 for the bytes a JSON text must escape: control characters, quotation mark, backslash.
constexpr std::array<std::uint8_t, 256> kEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

// The letter after the backslash where JSON has a short escape; 0 where it needs \u00XX.
constexpr std::array<char, 256> kShortEscape = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

char* put_escape(char* p, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  *p++ = '\\';
  if (const char letter = kShortEscape[c]) {
    *p++ = letter;
    return p;
  }
  std::memcpy(p, "u00", 3);
  p[3] = kHex[c >> 4];
  p[4] = kHex[c & 0xF];
  return p + 5;
}

// Copies `s` to `p` with JSON escapes; `p` must have room for 6 bytes per input byte.
char* put_escaped(char* p, std::string_view s) {
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: store the block whole, keep the part before the first byte that
  // needs an escape. The room reserved for escapes covers the overshoot.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (n - i >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control);
    const int hits = _mm_movemask_epi8(_mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash))));
    if (hits == 0) {
      p += 16;
      i += 16;
      continue;
    }
    const auto k = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    p = put_escape(p + k, in[i + k]);
    i += k + 1;
  }
#endif
  for (; i < n; ++i) {
    if (kEscape[in[i]]) {
      p = put_escape(p, in[i]);
    } else {
      *p++ = static_cast<char>(in[i]);
    }
  }
  return p;
}

// The output: one string, grown without zero-filling and cut to length at the end. With a sink,
// what it holds goes to the sink whenever the next piece would not fit, and the string stays
// about its first size.
class Buffer {
 public:
  explicit Buffer(std::size_t expected, const std::function<void(std::string_view)>* sink = nullptr)
      : sink_(sink) {
    grow_to(expected);
  }

  void byte(char c) {
    *room(1) = c;
    ++len_;
  }
  void bytes(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    len_ += s.size();
  }
  void newline_indent(std::size_t blanks) {
    char* p = room(blanks + 1);
    *p = '\n';
    std::memset(p + 1, ' ', blanks);
    len_ += blanks + 1;
  }
  void text(std::string_view s) {
    char* start = room(s.size() * 6 + 2);
    char* p = start;
    *p++ = '"';
    p = put_escaped(p, s);
    *p++ = '"';
    len_ += static_cast<std::size_t>(p - start);
  }
  template <typename Int>
  void integer(Int v) {
    char* start = room(24);
    len_ += static_cast<std::size_t>(std::to_chars(start, start + 24, v).ptr - start);
  }

  std::string take() && {
    out_.resize(len_);
    return std::move(out_);
  }
  void flush() {
    if (len_ > 0) (*sink_)(std::string_view(out_.data(), len_));
    len_ = 0;
  }

 private:
  char* room(std::size_t n) {
    if (out_.size() - len_ < n) {
      if (sink_ != nullptr) flush();
      if (out_.size() - len_ < n) grow_to(std::max(out_.size() * 2, len_ + n));
    }
    return out_.data() + len_;
  }
  void grow_to(std::size_t size) {
    out_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
  }

  const std::function<void(std::string_view)>* sink_;
  std::string out_;
  std::size_t len_ = 0;
};

// Counts what a Buffer would receive, escapes aside, so the Buffer can be sized once.
class Counter {
 public:
  void byte(char) { ++n_; }
  void bytes(std::string_view s) { n_ += s.size(); }
  void newline_indent(std::size_t blanks) { n_ += blanks + 1; }
  void text(std::string_view s) { n_ += s.size() + 2; }
  template <typename Int>
  void integer(Int) {
    n_ += 20;
  }
  std::size_t count() const { return n_; }

 private:
  std::size_t n_ = 0;
};

// The layout: separators, and in the pretty form line breaks and indentation. `Pretty` is a
// template argument so the compact form pays nothing for it.
template <bool Pretty, typename Out>
class Writer {
 public:
  explicit Writer(Out& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Separator and key of the next member; its value follows.
  void key(std::string_view name) {
    next_item();
    out_.byte('"');
    out_.bytes(name);
    out_.bytes(Pretty ? "\": " : "\":");
  }
  // Separator before the next element of an array.
  void element() { next_item(); }

  void null() { out_.bytes("null"); }
  void boolean(bool b) { out_.bytes(b ? "true" : "false"); }
  template <typename Int>
  void integer(Int v) {
    out_.integer(v);
  }
  void string(std::string_view s) { out_.text(s); }

 private:
  void open(char c) {
    out_.byte(c);
    ++depth_;
    empty_ = true;
  }
  void close(char c) {
    --depth_;
    if (Pretty && !empty_) out_.newline_indent(depth_ * 2);
    out_.byte(c);
    empty_ = false;
  }
  void next_item() {
    if (!empty_) out_.byte(',');
    empty_ = false;
    if (Pretty) out_.newline_indent(depth_ * 2);
  }

  Out& out_;
  std::size_t depth_ = 0;
  bool empty_ = true;  // nothing written yet in the innermost open container
};

template <typename T>
concept Record = requires {
  json::Fields<T>::all;
};

// One overload per value kind; declared up front so the list and optional templates find the
// record overload, and it finds them.
template <typename W, typename A>
void put(W& w, const std::basic_string<char, std::char_traits<char>, A>& v);
template <typename W>
void put(W& w, bool v);
template <typename W>
void put(W& w, std::int64_t v);
template <typename W>
void put(W& w, std::uint64_t v);
template <typename W>
void put(W& w, Health v);
template <typename W, typename T>
void put(W& w, const std::optional<T>& v);
template <typename W, typename T, typename A>
void put(W& w, const std::vector<T, A>& v);
template <typename W, Record R>
void put(W& w, const R& v);

template <typename W, typename A>
void put(W& w, const std::basic_string<char, std::char_traits<char>, A>& v) {
  w.string(v);
}
template <typename W>
void put(W& w, bool v) {
  w.boolean(v);
}
template <typename W>
void put(W& w, std::int64_t v) {
  w.integer(v);
}
template <typename W>
void put(W& w, std::uint64_t v) {
  w.integer(v);
}

template <typename W>
void put(W& w, Health v) {
  w.string(health_json_name(v));
}

template <typename W, typename T>
void put(W& w, const std::optional<T>& v) {
  if (v) {
    put(w, *v);
  } else {
    w.null();
  }
}

template <typename W, typename T, typename A>
void put(W& w, const std::vector<T, A>& v) {
  w.begin_array();
  for (const T& e : v) {
    w.element();
    put(w, e);
  }
  w.end_array();
}

template <typename W, Record R>
void put(W& w, const R& v) {
  w.begin_object();
  json::for_each_field<R>([&](std::string_view name, auto member) {
    w.key(name);
    put(w, v.*member);
  });
  w.end_object();
}

// Two passes: count, then write into a string of about the right size. Large results then
// cost one allocation instead of a dozen regrowths, each copying and faulting in fresh pages.
template <bool Pretty, Record R>
std::string write(const R& v) {
  Counter counter;
  Writer<Pretty, Counter> sizing(counter);
  put(sizing, v);
  Buffer buffer(counter.count() + counter.count() / 32 + 64);
  Writer<Pretty, Buffer> writer(buffer);
  put(writer, v);
  return std::move(buffer).take();
}

template <bool Pretty, Record R>
void write_in_pieces(const R& v, const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kPiece = 64 * 1024;
  Buffer buffer(kPiece, &sink);
  Writer<Pretty, Buffer> writer(buffer);
  put(writer, v);
  buffer.flush();
}

}  // namespace

void write_agents_result(const AgentsResult& result, JsonForm form,
                         const std::function<void(std::string_view)>& sink) {
  if (form == JsonForm::Pretty) {
    write_in_pieces<true>(result, sink);
  } else {
    write_in_pieces<false>(result, sink);
  }
}

std::string write_agents_result(const AgentsResult& result, JsonForm form) {
  return form == JsonForm::Pretty ? write<true>(result) : write<false>(result);
}

std::string write_roster_result(const RosterResult& result, JsonForm form) {
  return form == JsonForm::Pretty ? write<true>(result) : write<false>(result);
}

}  // namespace quorvel
