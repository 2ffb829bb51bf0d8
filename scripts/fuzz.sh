#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ through CMake (QUORVEL_FUZZ, fuzz/CMakeLists.txt) with
# clang-19 and the address and undefined-behaviour sanitizers into their own folder, then runs
# each for a bounded time on its seed corpus. Exits non-zero on the first finding; its input is
# kept as <folder>/findings/<target>-crash-... .
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Environment: FUZZ_BUILD_DIR (default build-fuzz/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
all_targets=(report roster tray_config agent_id)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}

command -v clang++-19 >/dev/null || { echo "fuzz: clang++-19 missing (scripts/install-deps.sh)" >&2; exit 2; }
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# CMakePresets.json's fuzz preset (clang-19, -O1: fast enough to fuzz, still close to the source
# in a finding's stack).
(cd "$root" && cmake --preset fuzz -B "$out" "${launcher[@]}" >/dev/null)
# Two at a time: the machines this runs on are small.
cmake --build "$out" -j2 --target "${targets[@]/%/_fuzz}"
mkdir -p "$out/findings" "$out/logs"

status=0
for t in "${targets[@]}"; do
  seeds=("$root/fuzz/corpus/$t")
  dict=()
  if [ "$t" != agent_id ]; then
    seeds+=("$root/tests/fixtures/JSONTestSuite")
    dict=(-dict="$root/fuzz/json.dict")
  fi
  mkdir -p "$out/corpus/$t"
  echo "== fuzz: running $t for ${seconds}s (its output: $out/logs/$t.log)" >&2
  # libFuzzer writes a line per new input: kept in the log, so that what is printed here (and CI's
  # tail) shows each target's figures and any finding, not the search.
  if (cd "$out" && "$out/fuzz/${t}_fuzz" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" "${seeds[@]}") \
      >"$out/logs/$t.log" 2>&1; then
    grep -E '^(Done [0-9]+ runs|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' \
      "$out/logs/$t.log" >&2 || true
  else
    tail -n 80 "$out/logs/$t.log" >&2
    echo "== fuzz: $t FOUND A FAULT; inputs in $out/findings/" >&2
    status=1
  fi
done
exit $status
