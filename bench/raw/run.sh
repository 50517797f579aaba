#!/usr/bin/env bash
# Builds bench_raw and runs it against LibRaw's own command-line developer,
# dcraw_emu (Debian package libraw-bin, installed here when missing).
# Usage: bench/raw/run.sh [runs] [photo.dng]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
quorl_install_peers "libraw-bin dcraw_emu"
build=$(quorl_build bench_raw)
exec "$build/bench/raw/bench_raw" "$(command -v dcraw_emu)" "$@"
