#!/usr/bin/env bash
# The self-test and the report reader on the 8,008,310-byte bench report, for one build or two
# side by side (an earlier build first, as "before"). Usage, from the project root:
#   bench/large_report.sh [build folder] [another build folder]
# Prints, per build: the self-test's wall time against the stand-in printing the same file
# (hyperfine, through a pipe as the self-test reads it), the self-test's peak resident memory,
# and the reader's throughput (CPU time, the fastest of the repetitions: the machine is shared).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=("${@:-$root/build}")
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine
command -v /usr/bin/time >/dev/null || apt-get install -y -qq time
runs=${RUNS:-40}

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cp -R "$root/tools/demo/home/." "$work/"
/usr/bin/python3 "$root/bench/make_big_report.py" > "$work/big.json"
echo "report bytes: $(stat -c %s "$work/big.json")"
standin=${builds[0]}/standin/quorvel
export QUORVEL_HOME=$work QUORVEL_STANDIN_DATA=$root/tools/demo QUORVEL_STANDIN_OUTPUT_FILE=$work/big.json
export QUORVEL_CLI=$standin

echo "## wall time (hyperfine, $runs runs after 3 warm-ups)"
commands=("$standin agents --json | cat > /dev/null")
for b in "${builds[@]}"; do commands+=("$b/quorvel-tray --selftest > /dev/null"); done
hyperfine --warmup 3 --runs "$runs" --style basic --shell=bash "${commands[@]}" 2>&1 \
  | grep -E 'Benchmark|Time|Range'

echo "## peak resident memory (7 runs, median)"
for b in "${builds[@]}"; do
  for _ in 1 2 3 4 5 6 7; do
    /usr/bin/time -f "%M" "$b/quorvel-tray" --selftest 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 4p | awk -v b="$b" '{printf "%s: %d KiB (%.1f MiB)\n", b, $1, $1/1024}'
done

echo "## reader (CPU time per read, fastest of ${REPS:-15} repetitions)"
for b in "${builds[@]}"; do
  "$b/bench/quorvel_bench" --benchmark_filter='BM_ReadAgentsReport' \
    --benchmark_repetitions="${REPS:-15}" --benchmark_format=json 2>/dev/null \
    | /usr/bin/python3 -c '
import json, sys
runs = [r for r in json.load(sys.stdin)["benchmarks"] if r.get("run_type") == "iteration"]
best = {}
for r in runs:
    name = r["run_name"]
    rate = r["bytes_per_second"]  # over CPU time
    best[name] = max(best.get(name, 0), rate)
for name, rate in best.items():
    print(f"{sys.argv[1]}: {name}: {rate / 1e9:.2f} GB/s")
' "$b"
done
