#include "selftest.hpp"

#include <cstdio>
#include <string>

#include "cli/agents_read.hpp"
#include "report/health.hpp"
#include "report/json_write.hpp"

namespace quorvel {

int selftest() {
  AgentsResult result = run_cli(false);
  std::size_t count = result.report ? result.report->agents.size() : 0;

  std::string json = write_agents_result(result, JsonForm::Pretty);
  json += '\n';
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fflush(stdout);

  std::string summary = "selftest: health=" + std::string(health_display_name(result.health)) +
                        " agents=" + std::to_string(count) + " command=[" + result.command +
                        "] cli=[" + result.cli_path + "] resolved_via=[" +
                        result.cli_resolved_via + "]\n";
  std::fwrite(summary.data(), 1, summary.size(), stderr);
  return result.health == Health::Red ? 1 : 0;
}

}  // namespace quorvel
