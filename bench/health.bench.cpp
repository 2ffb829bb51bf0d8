// Classifying a large report, in bytes of the report per second like the reader and writer.
#include "report/health.hpp"

#include <benchmark/benchmark.h>

#include "report/json_write.hpp"

namespace {

quorvel::AgentsResult large_result() {
  quorvel::AgentsResult result;
  result.report.emplace();
  result.report->schema = "quorvel.agents/v1";
  for (int i = 0; i < 4900; ++i) {
    quorvel::Agent a;
    a.id = "agent-" + std::to_string(i);
    a.freshest_session_date = "2024-05-" + std::to_string(10 + i % 18) + "T10:00:00Z";
    a.role_narrative = std::string(900, 'r');  // about the size of a real agent's texts and lists
    a.live_process_count = 0;
    result.report->agents.push_back(std::move(a));
  }
  return result;
}

void BM_ComputeHealth(benchmark::State& state) {
  const quorvel::AgentsResult result = large_result();
  const auto bytes = quorvel::write_agents_result(result, quorvel::JsonForm::Compact).size();
  const std::int64_t today = *quorvel::parse_ymd_to_days("2024-06-01");
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::compute_health(result.report->agents, today));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["agents"] = static_cast<double>(result.report->agents.size());
}
BENCHMARK(BM_ComputeHealth)->Unit(benchmark::kMicrosecond);

}  // namespace
