#!/usr/bin/env bash
# Builds bench_preview and runs it beside the peers it compares whole
# processes with: djpeg's full decode (libjpeg-turbo-progs) and LibRaw's
# dcraw_emu -4 (libraw-bin), installed here when missing.
# Usage: bench/preview/run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
quorl_install_peers "libjpeg-turbo-progs djpeg" "libraw-bin dcraw_emu"
build=$(quorl_build bench_preview)
exec "$build/bench/preview/bench_preview" "$@"
