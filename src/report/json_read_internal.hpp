// The strict pass of the readers on its own, for the fuzz targets that check it against the fast
// pass. Not for the program: its readers are json_read.hpp's, the fast pass in front.
#pragma once

#include <expected>
#include <string_view>

#include "report/json_read.hpp"

namespace quorvel::json {

// `padded` holds `text` followed by simdjson::SIMDJSON_PADDING zero bytes; offsets in both agree.
template <typename R>
std::expected<R, JsonError> strict_read_padded(std::string_view text, const char* padded);

extern template std::expected<AgentsReport, JsonError> strict_read_padded(std::string_view,
                                                                          const char*);
extern template std::expected<RosterReport, JsonError> strict_read_padded(std::string_view,
                                                                          const char*);
extern template std::expected<TrayConfig, JsonError> strict_read_padded(std::string_view,
                                                                        const char*);

}  // namespace quorvel::json
