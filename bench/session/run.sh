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
# The software device's loader file is named for the machine's architecture.
VK_ICD_FILENAMES=$(grep -l "/$(gcc -print-multiarch)/" /usr/share/vulkan/icd.d/lvp_icd.*.json | head -n 1)
[[ -n $VK_ICD_FILENAMES ]] || { echo "no software Vulkan device (mesa-vulkan-drivers)" >&2; exit 1; }
export VK_ICD_FILENAMES

# Every step opens a window, so each runs under a virtual X server of its
# own, whatever display the caller has; the server ends with its step.
server=
trap '[[ -z $server ]] || kill "$server" 2>/dev/null || true' EXIT
start_server() {
  display=":$((200 + RANDOM % 600))"
  env "$@" Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  server=$!
  sleep 1
}
stop_server() {
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=
}

# Generates the photo when it is missing, and measures its first frame.
if [[ ! -f $photo ]]; then
  start_server
  DISPLAY=$display "$build/bench/session/bench_first_frame" "$photo" 1
  stop_server
fi

run() {
  local what=$1
  shift
  start_server "$@"
  echo "$what; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  DISPLAY=$display "$build/bin/quorl" --benchmark "$seconds" --image "$photo" \
    --benchmark-output bench-results/session.csv >/dev/null 2>&1 || true
  stop_server
  python3 bench/session/summary.py bench-results/session.csv
}

run "X server with glibc's allocator thresholds"
run "X server keeping its request buffers (32 MiB mapping, 128 MiB trim thresholds)" \
  GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
