#!/usr/bin/env bash
# Configures (CMakePresets.json's default preset) and builds into a folder (default build/). Extra
# arguments go to cmake's configure step; BUILD_TARGETS, when set, names the targets to build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${BUILD_DIR:-$root/build}
(cd "$root" && cmake --preset default -B "$dir" "$@" >/dev/null)
# shellcheck disable=SC2086 # a list of target names
cmake --build "$dir" -j"$(nproc)" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
