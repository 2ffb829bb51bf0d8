// A burst of 64 callers asking for the local read at once, against a stand-in CLI that takes
// 200 ms, compared with one read alone. `cli_runs` counts the stand-in's invocations per
// iteration (from its log): the burst should cost one run and about one run's wall time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "cli/agents_read.hpp"

namespace {

namespace fs = std::filesystem;

// Points the reads at the stand-in with a private home and an invocation log.
class StandinSetup {
 public:
  StandinSetup() {
    char pattern[] = "/tmp/quorvel-flight-bench-XXXXXX";
    home_ = mkdtemp(pattern);
    log_ = home_ / "invocations.log";
    setenv("QUORVEL_CLI", QUORVEL_STANDIN, 1);
    setenv("QUORVEL_HOME", home_.c_str(), 1);
    setenv("QUORVEL_STANDIN_DELAY_MS", "200", 1);
    setenv("QUORVEL_STANDIN_LOG", log_.c_str(), 1);
  }
  ~StandinSetup() {
    for (const char* name :
         {"QUORVEL_CLI", "QUORVEL_HOME", "QUORVEL_STANDIN_DELAY_MS", "QUORVEL_STANDIN_LOG"}) {
      unsetenv(name);
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  long runs() const {
    std::ifstream in(log_);
    long lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

 private:
  fs::path home_;
  fs::path log_;
};

void report_runs(benchmark::State& state, const StandinSetup& standin) {
  state.counters["cli_runs"] =
      benchmark::Counter(static_cast<double>(standin.runs()), benchmark::Counter::kAvgIterations);
}

void BM_LocalReadAlone(benchmark::State& state) {
  StandinSetup standin;
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::read_agents_shared(quorvel::Scope::Local));
  report_runs(state, standin);
}

// Timed from the moment the callers are released until the last one has its result.
void BM_LocalReadBurst(benchmark::State& state) {
  const auto callers = static_cast<std::ptrdiff_t>(state.range(0));
  StandinSetup standin;
  for (auto _ : state) {
    std::latch ready(callers + 1);
    std::vector<std::jthread> threads;
    for (std::ptrdiff_t i = 0; i < callers; ++i) {
      threads.emplace_back([&] {
        ready.arrive_and_wait();
        benchmark::DoNotOptimize(quorvel::read_agents_shared(quorvel::Scope::Local));
      });
    }
    const auto start = std::chrono::steady_clock::now();
    ready.arrive_and_wait();
    threads.clear();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  report_runs(state, standin);
}

BENCHMARK(BM_LocalReadAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_LocalReadBurst)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace
