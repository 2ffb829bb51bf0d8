// Each pass of the core's readers on its own, through the core's internal header.
#include "strict_reader.hpp"

#include <simdjson.h>

#include <string>

#include "report/json_fast_read.hpp"
#include "report/json_read_internal.hpp"

namespace quorvel::fuzz {

namespace {

// simdjson may read past the text into this zero padding. Callers pass text.size() separately, so
// the zeros are never parsed as input.
std::string padded_copy(std::string_view text) {
  std::string buffer(text);
  buffer.resize(text.size() + simdjson::SIMDJSON_PADDING, '\0');
  return buffer;
}

}  // namespace

template <typename R>
std::expected<R, JsonError> strict_read(std::string_view text) {
  const std::string buffer = padded_copy(text);
  // The view gives the text and its length, and the buffer is its padded copy.
  return json::strict_read_padded<R>(text, buffer.data());
}

template <typename R>
std::optional<R> fast_read(std::string_view text) {
  const std::string buffer = padded_copy(text);
  R out{};
  // On decline, `out` may be partly filled, so it is dropped and nothing is returned.
  if (!json::fast_read(buffer.data(), text.size(), out)) return std::nullopt;
  return out;
}

// These instantiations are needed because the header only declares the templates. A record type
// missing here fails at link time.
template std::expected<AgentsReport, JsonError> strict_read(std::string_view);
template std::expected<RosterReport, JsonError> strict_read(std::string_view);
template std::expected<TrayConfig, JsonError> strict_read(std::string_view);
template std::optional<AgentsReport> fast_read(std::string_view);
template std::optional<RosterReport> fast_read(std::string_view);
template std::optional<TrayConfig> fast_read(std::string_view);

// The unused pointer only picks the overload by record type.
std::expected<AgentsReport, JsonError> public_read(std::string_view text, const AgentsReport*) {
  return read_agents_report(text);
}
std::expected<RosterReport, JsonError> public_read(std::string_view text, const RosterReport*) {
  return read_roster_report(text);
}
std::expected<TrayConfig, JsonError> public_read(std::string_view text, const TrayConfig*) {
  return read_tray_config(text);
}

bool has_number_the_fast_pass_cannot_hold(std::string_view text) {
  simdjson::dom::parser parser;
  const std::string buffer = padded_copy(text);
  // The buffer is already padded, so simdjson is told not to copy it. Success or any other error
  // gives false.
  const auto error = parser.parse(buffer.data(), text.size(), false).error();
  return error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE;
}

}  // namespace quorvel::fuzz
