#include "report/json_read.hpp"

namespace quorvel {

namespace {
JsonError not_ready() { return JsonError{"reader not ready at line 1 column 1", 1, 1}; }
}  // namespace

std::expected<AgentsReport, JsonError> read_agents_report(std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<RosterReport, JsonError> read_roster_report(std::string_view) {
  return std::unexpected(not_ready());
}
std::expected<TrayConfig, JsonError> read_tray_config(std::string_view) {
  return std::unexpected(not_ready());
}

}  // namespace quorvel
