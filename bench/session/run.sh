#!/usr/bin/env bash
# The editor's benchmark mode at its default 1440 x 960 on Mesa's lavapipe:
# `quorl --benchmark SECONDS --image PHOTO` under a virtual X server, once
# with the X server's allocator as glibc sets it and once with it told to keep
# the memory of the frames it receives (see README.md: the software device
# sends every frame to the X server as one 5.5 MB request, and Xvfb maps and
# unmaps a buffer for each), each summarised with the load average.
# Usage: bench/session/run.sh [SECONDS] [PHOTO]   (default 8 s and a generated
# 6000 x 4000 JPEG in bench-results/)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh
quorl_install_packages
seconds=${1:-8}
photo=${2:-bench-results/photo-6000x4000.jpg}
build=$(quorl_build quorl bench_first_frame)
mkdir -p bench-results
# Generates the photo when it is missing, and measures its first frame.
[[ -f $photo ]] || "$build/bench/session/bench_first_frame" "$photo" 1

run() {
  local what=$1
  shift
  local display=":$((200 + RANDOM % 600))"
  env "$@" Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  local server=$!
  sleep 1
  echo "$what; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  DISPLAY=$display VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
    "$build/bin/quorl" --benchmark "$seconds" --image "$photo" \
    --benchmark-output bench-results/session.csv >/dev/null 2>&1 || true
  kill "$server"
  wait "$server" 2>/dev/null || true
  python3 bench/session/summary.py bench-results/session.csv
}

run "X server with glibc's allocator thresholds"
run "X server keeping its request buffers (32 MiB mapping, 128 MiB trim thresholds)" \
  GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
