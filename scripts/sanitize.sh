#!/usr/bin/env bash
# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer (but the package test: a
# package of instrumented binaries is nobody's package), then the concurrent parts (CTest label
# concurrency, set in tests/CMakeLists.txt by file) under ThreadSanitizer: the workflow presets
# asan and tsan of CMakePresets.json, in build-asan/ and build-tsan/. The task pool's tests stay
# out of the latter: their hand-off goes through GLib's main context, whose locks ThreadSanitizer
# cannot see, so it reports false races.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset asan
cmake --workflow --preset tsan
