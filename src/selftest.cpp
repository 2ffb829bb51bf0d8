#include "selftest.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/agents_read.hpp"
#include "report/health.hpp"
#include "report/json_write.hpp"

namespace quorvel {

void selftest() {
  AgentsResult result = read_agents_shared(Scope::Local);
  std::size_t count = result.report ? result.report->agents.size() : 0;

  // Written in pieces: an 8 MiB report's pretty text never stands whole beside its records.
  write_agents_result(result, JsonForm::Pretty, [](std::string_view piece) {
    std::fwrite(piece.data(), 1, piece.size(), stdout);
  });
  std::fputc('\n', stdout);
  std::fflush(stdout);

  std::string summary = "selftest: health=" + std::string(health_display_name(result.health)) +
                        " agents=" + std::to_string(count) + " command=[" + result.command +
                        "] cli=[" + result.cli_path + "] resolved_via=[" + result.cli_resolved_via +
                        "]\n";
  std::fwrite(summary.data(), 1, summary.size(), stderr);
  // Nothing is freed: the records' memory and the reader's buffers go back with the process,
  // at once, instead of one allocation at a time.
  std::fflush(nullptr);
  std::_Exit(result.health == Health::Red ? 1 : 0);
}

}  // namespace quorvel
