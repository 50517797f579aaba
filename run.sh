#!/usr/bin/env bash
# Installs what is missing, builds quorl and starts it with the given
# arguments. Without a display it runs under a virtual X server (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
quorl_install_packages

build=$(quorl_build quorl)

binary="$build/bin/quorl"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: running quorl under xvfb-run (a virtual X server, nothing is shown)." >&2
  export QUORL_VIRTUAL_DISPLAY=1  # a start-up error box there could never be dismissed
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$binary" "$@"
fi
exec "$binary" "$@"
