#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-19 (address and undefined-behaviour sanitizers)
# into their own folder, then runs each for a bounded time on its seed corpus. Exits non-zero on
# the first finding; its input is kept as <folder>/findings/<target>-crash-... .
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

cxx=clang++-19
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx missing (scripts/install-deps.sh)" >&2; exit 2; }
launcher=()
command -v ccache >/dev/null && launcher=(ccache)

flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -I"$root/src" -I"$root/fuzz"
       -Wno-unused-value)  # clang reads the readers' field-visiting fold as an unused value
mkdir -p "$out/obj" "$out/findings"

# The core's sources that the readers and checks need, minus the reader that strict_reader.cpp
# compiles in itself; instrumented for coverage but without libFuzzer's main.
sources=()
for f in "$root"/src/report/*.cpp; do
  [ "$(basename "$f")" = json_read.cpp ] || sources+=("$f")
done
sources+=("$root/src/cli/agent_id.cpp" "$root/src/cli/resolve_cli.cpp" "$root/src/base/white_space.cpp"
          "$root/src/base/quoted_text.cpp"
          "$root/fuzz/strict_reader.cpp")
objects=()
rm -f "$out/obj/failed"
for f in "${sources[@]}"; do
  o="$out/obj/$(basename "${f%.cpp}").o"
  objects+=("$o")
  # Two at a time: the machines this runs on are small. A bare `wait` always succeeds, so a failed
  # compile leaves a mark; and no object of an earlier run may stand in for it.
  rm -f "$o"
  { "${launcher[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$f" -o "$o" \
      || touch "$out/obj/failed"; } &
  [ "$(jobs -rp | wc -l)" -lt 2 ] || wait -n
done
wait
if [ -e "$out/obj/failed" ]; then
  rm -f "$out/obj/failed"
  echo "fuzz: a source did not compile" >&2
  exit 1
fi
rm -f "$out/libcore.a"
ar rcs "$out/libcore.a" "${objects[@]}"

status=0
for t in "${targets[@]}"; do
  echo "== fuzz: building $t" >&2
  "${launcher[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/${t}_fuzz.cpp" \
    "$out/libcore.a" -lsimdjson -o "$out/${t}_fuzz"
  seeds=("$root/fuzz/corpus/$t")
  dict=()
  if [ "$t" != agent_id ]; then
    seeds+=("$root/tests/fixtures/JSONTestSuite")
    dict=(-dict="$root/fuzz/json.dict")
  fi
  mkdir -p "$out/corpus/$t"
  echo "== fuzz: running $t for ${seconds}s" >&2
  if ! (cd "$out" && "./${t}_fuzz" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" "${seeds[@]}"); then
    echo "== fuzz: $t FOUND A FAULT; inputs in $out/findings/" >&2
    status=1
  fi
done
exit $status
