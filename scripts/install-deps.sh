#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need. Idempotent, non-interactive.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libsimdjson-dev
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
