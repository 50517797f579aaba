#!/usr/bin/env bash
# Installs what is missing, builds quorl and quorl-mcp (which the editor's
# assistant panel names for an MCP client) and starts quorl with the given
# arguments. Without a display it runs under a virtual X server (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
quorl_install_packages

build=$(quorl_build quorl quorl-mcp)

binary="$build/bin/quorl"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: running quorl under xvfb-run (a virtual X server, nothing is shown)." >&2
  export QUORL_VIRTUAL_DISPLAY=1  # a start-up error box there could never be dismissed
  # The software device sends every frame to the X server as one large
  # request; told to keep such buffers, the virtual server stops mapping and
  # unmapping one per frame, which otherwise sets the view's pace. The editor
  # itself keeps glibc's own thresholds.
  exec env GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728 \
    xvfb-run -a -s "-screen 0 1920x1080x24" env -u GLIBC_TUNABLES "$binary" "$@"
fi
exec "$binary" "$@"
