#!/usr/bin/env bash
# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, then the concurrent
# parts (CTest label concurrency, set in tests/CMakeLists.txt by file) under ThreadSanitizer. The
# task pool's tests stay out of the latter: their hand-off goes through GLib's main context, whose
# locks ThreadSanitizer cannot see, so it reports false races. --no-tests=error: a selection that
# matches nothing fails instead of passing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

BUILD_DIR=$root/build-asan "$root/scripts/build.sh" -DQUORVEL_SANITIZE=address,undefined \
  -DQUORVEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
# Not the package test: a package of instrumented binaries is nobody's package.
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)" \
  -LE '^package$' --no-tests=error

BUILD_DIR=$root/build-tsan "$root/scripts/build.sh" -DQUORVEL_SANITIZE=thread \
  -DQUORVEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan" --output-on-failure \
  -j"$(nproc)" -L '^concurrency$' --no-tests=error
