// Throughput of the strict reader and of both written forms on an agents report of about 8 MiB,
// the most the CLI's output may hold. Bytes processed are the JSON text's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "report/json_read.hpp"
#include "report/json_write.hpp"

namespace {

constexpr std::size_t kTargetBytes = 8u << 20;

// Appends `pattern` with {N} replaced by args[N]; {{ and }} stand for braces. (No <format> in
// this compiler's library.)
void append_filled(std::string& out, std::string_view pattern,
                   std::initializer_list<std::string> args) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
    } else if (c == '{') {
      const std::size_t close = pattern.find('}', i);
      out += *(args.begin() + std::stoi(std::string(pattern.substr(i + 1, close - i - 1))));
      i = close;
    } else {
      out += c;
    }
  }
}

std::string two_digits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// One agent as the CLI prints it (two-blank indent), with text that needs escapes, non-ASCII
// text, and a key the tray does not know.
void append_agent(std::string& out, int n) {
  using std::to_string;
  append_filled(out, R"(    {{
      "id": "agent-{0}",
      "type": "cli",
      "instance": "host-{1}",
      "role_narrative": "Pair-programmer n°{0}: owns \"refactors\" and tests\nin the tray — and the ingest service ✓",
      "last_updated": "2024-05-01T12:{2}:00Z",
      "capability_count": {3},
      "session_count": {4},
      "freshest_session_date": "2024-05-{5}",
      "recent_activity": [
        {{
          "date": "2024-05-{5}",
          "project_focus": ["quorvel-tray", "presence watcher", "naïve café"],
          "key_actions": ["Folded bursts of presence changes into one refresh", "Added tests\tfor the quiet time \\ between bursts"],
          "visibility": "team"
        }},
        {{
          "date": "2024-04-{5}",
          "project_focus": ["ingest-service"],
          "key_actions": ["Fixed a race in the batch uploader"],
          "visibility": "public"
        }}
      ],
      "parse_error": null,
      "source": "host-{1}",
      "source_kind": "local",
      "live_count": {6},
      "live_sessions": [
        {{"instance": "host-{1}", "session_id": "s-{0}-a", "title": "Presence watcher debounce", "host": "host-{1}", "project": "quorvel-tray", "started_at": "2024-05-01T10:00:00Z", "age_s": {7}}},
        {{"instance": "host-{1}", "session_id": "s-{0}-b", "title": "日本語のタイトル", "host": "host-{1}", "project": "ingest", "started_at": "2024-05-01T11:00:00Z", "age_s": 12}}
      ],
      "recent_threads": [
        {{"instance": "host-{1}", "title": "Flaky uploader retries", "updated_at": "2024-05-01T09:00:00Z"}},
        {{"title": "Tray icon colours", "updated_at": "2024-04-30T18:00:00Z"}}
      ],
      "colour": {{"accent": "#d97757", "weights": [1, 2.5, -3e2], "dark": true}}
    }})",
                {to_string(n), to_string(n % 17), two_digits(n % 60), to_string(n % 40),
                 to_string(n * 3), two_digits(1 + n % 28), to_string(n % 3), to_string(n * 7)});
}

std::string make_report_text() {
  std::string out = R"({
  "schema": "quorvel.agents/v1",
  "generated_from": "/home/sam/.quorvel/agent-library",
  "machine": "atlas",
  "agents": [
)";
  for (int n = 0; out.size() < kTargetBytes; ++n) {
    if (n > 0) out += ",\n";
    append_agent(out, n);
  }
  out += R"(
  ],
  "sources": [
    {"name": "atlas", "kind": "local", "reachable": true, "agent_count": 3}
  ]
}
)";
  return out;
}

const std::string& report_text() {
  static const std::string text = make_report_text();
  return text;
}

const quorvel::AgentsResult& result() {
  static const quorvel::AgentsResult r = [] {
    auto report = quorvel::read_agents_report(report_text());
    if (!report) std::abort();
    return quorvel::AgentsResult{.health = quorvel::Health::Green,
                                 .report = std::move(*report),
                                 .error = std::nullopt,
                                 .command = "/usr/local/bin/quorvel agents --json",
                                 .cli_path = "/usr/local/bin/quorvel",
                                 .cli_resolved_via = "PATH"};
  }();
  return r;
}

// The steady state: each read's report is dropped before the next read, so freeing its ~100,000
// texts and lists (and the allocator's tidying after them) counts too.
void BM_ReadAgentsReport(benchmark::State& state) {
  const std::string& text = report_text();
  for (auto _ : state) {
    auto report = quorvel::read_agents_report(text);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadAgentsReport)->Unit(benchmark::kMillisecond);

// The same with each report freed outside the timed part: what reading alone costs.
void BM_ReadAgentsReportFreeUntimed(benchmark::State& state) {
  const std::string& text = report_text();
  for (auto _ : state) {
    auto report = quorvel::read_agents_report(text);
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    report = std::unexpected(quorvel::JsonError{});
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadAgentsReportFreeUntimed)->Unit(benchmark::kMillisecond);

// The tray's path: the CLI's output is handed over and read where it lies, with no copy made for
// the parser's padding. Refilling the string each iteration is left out of the time.
void BM_ReadAgentsReportInPlace(benchmark::State& state) {
  const std::string& text = report_text();
  std::string owned;
  owned.reserve(text.size() + 64);  // room for the parser's padding
  for (auto _ : state) {
    state.PauseTiming();
    owned.assign(text);
    state.ResumeTiming();
    auto report = quorvel::read_agents_report_in_place(std::move(owned));
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadAgentsReportInPlace)->Unit(benchmark::kMillisecond);

void BM_WriteAgentsResult(benchmark::State& state, quorvel::JsonForm form) {
  const quorvel::AgentsResult& r = result();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = quorvel::write_agents_result(r, form);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_WriteAgentsResult, compact, quorvel::JsonForm::Compact)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteAgentsResult, pretty, quorvel::JsonForm::Pretty)
    ->Unit(benchmark::kMillisecond);

}  // namespace
