#!/usr/bin/env bash
# Builds bench_raw and runs it against LibRaw's own command-line developer,
# dcraw_emu (Debian package libraw-bin, installed here when missing).
# Usage: bench/raw/run.sh [runs] [photo.dng]
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v dcraw_emu >/dev/null 2>&1; then
  sudo=()
  ((EUID != 0)) && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libraw-bin
fi
build=${QUORL_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_raw >/dev/null
exec "$build/bench/raw/bench_raw" "$(command -v dcraw_emu)" "$@"
