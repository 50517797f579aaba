#!/usr/bin/env bash
# Runs the export benchmark beside the general image tools it is compared
# with (vips, ImageMagick, LibRaw's dcraw_emu), installing their Debian
# packages first when they are missing, and building bench_export.
# Arguments go to bench_export: [width height] [repeats].
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
quorl_install_packages

# Package, and the command whose presence counts as having it.
quorl_install_peers "libvips-tools vips" "imagemagick convert-im6.q16" "libraw-bin dcraw_emu"

build=$(quorl_build bench_export)
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/export/bench_export" "$@"
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
