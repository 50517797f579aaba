#!/usr/bin/env bash
# Runs a program under a virtual X server of its own, and ends the server
# when the program ends, however it ends.
#
# The server picks its own display number (-displayfd) and hands it over
# once it listens. A number picked beforehand by looking for free lock files
# (xvfb-run -a) races the other window tests starting and ending beside it:
# two runs took the same number, or a server took the number of one that was
# still going away, which then removed its socket; the program found the
# other run's server, or none, and its window tests skipped or failed.
#
# xvfb_run.sh XVFB XAUTH [SERVER ARGUMENT ...] -- PROGRAM [ARGUMENT ...]
set -euo pipefail
xvfb=$1
xauth=$2
shift 2
server_arguments=()
while [[ $# -gt 0 && $1 != -- ]]; do
  server_arguments+=("$1")
  shift
done
if [[ $# -lt 2 ]]; then
  echo "usage: xvfb_run.sh XVFB XAUTH [SERVER ARGUMENT ...] -- PROGRAM [ARGUMENT ...]" >&2
  exit 2
fi
shift

folder=$(mktemp -d "${TMPDIR:-/tmp}/quorl-xvfb.XXXXXX")
server=
# A server that does not end when asked is killed after this long.
end_limit=10

running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 1) || return 1
  [[ -n $state && $state != Z ]]
}

end_server() {
  if [[ -n $server ]]; then
    kill -TERM "$server" 2>/dev/null || true
    # Waited for, so that its lock and sockets are gone before the next
    # window test starts.
    local waited=0
    while running "$server" && ((waited < end_limit * 20)); do
      sleep 0.05
      waited=$((waited + 1))
    done
    kill -KILL "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
  fi
  rm -rf "$folder"
}
trap end_server EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server reads every cookie of its file whatever display it names; the
# program finds it under the number the server picks.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
auth="$folder/Xauthority"
: >"$auth"
"$xauth" -q -f "$auth" add :0 . "$cookie"

"$xvfb" -displayfd 3 -auth "$auth" -nolisten tcp "${server_arguments[@]}" \
  3>"$folder/display" >"$folder/server.log" 2>&1 &
server=$!

start_limit=60
waited=0
number=
while :; do
  # The number with its line's end: written whole.
  if [[ $(wc -l <"$folder/display") -ge 1 ]]; then
    number=$(head -n 1 "$folder/display")
    [[ $number =~ ^[0-9]+$ ]] && break
    echo "The virtual X server ($xvfb) named no display: $number" >&2
    exit 1
  fi
  if ! running "$server"; then
    echo "The virtual X server ($xvfb) ended before it listened:" >&2
    cat "$folder/server.log" >&2
    exit 1
  fi
  if ((waited >= start_limit * 20)); then
    echo "The virtual X server ($xvfb) did not listen within $start_limit s:" >&2
    cat "$folder/server.log" >&2
    exit 1
  fi
  sleep 0.05
  waited=$((waited + 1))
done
"$xauth" -q -f "$auth" add ":$number" . "$cookie"

status=0
DISPLAY=":$number" XAUTHORITY="$auth" "$@" || status=$?
exit "$status"
