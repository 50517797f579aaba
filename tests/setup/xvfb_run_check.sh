#!/usr/bin/env bash
# The window tests' virtual X server starter, checked as ctest uses it: many
# started and ended side by side, each program must reach its own server
# (not another run's, not none), and nothing of the servers is left after.
# A program's exit status comes back; a server that cannot start says so.
#
# xvfb_run_check.sh STARTER XVFB XAUTH XDPYINFO
set -uo pipefail
starter=$1
xvfb=$2
xauth=$3
xdpyinfo=$4

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorl-xvfb-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The starters' own folders go here, apart from those of the window tests
# that may run beside this one.
starts="$scratch/starts"
mkdir "$starts"
export TMPDIR=$starts

# Each program waits a little, so that servers start while others end, then
# asks its server who it is.
cat >"$scratch/client.sh" <<'CLIENT'
#!/usr/bin/env bash
sleep "0.$((RANDOM % 4))"
out=$("$1" 2>&1) || { echo "no server answered on $DISPLAY: $out"; exit 1; }
grep -q "^name of display: *$DISPLAY\$" <<<"$out" || { echo "another server answered on $DISPLAY"; exit 1; }
echo "display $DISPLAY"
sleep "0.$((RANDOM % 4))"
CLIENT

# Races of the starters show at a few starts in a hundred, so some two
# hundred are run, a couple of dozen at a time.
side_by_side=24
rounds=8
runner() {
  local i
  for ((i = 0; i < rounds; i++)); do
    "$starter" "$xvfb" "$xauth" -screen 0 1920x1080x24 -noreset -- \
      bash "$scratch/client.sh" "$xdpyinfo" >>"$scratch/runner-$1.log" 2>&1 ||
      echo "round $i failed" >>"$scratch/runner-$1.log"
  done
}
for ((r = 0; r < side_by_side; r++)); do runner "$r" & done
wait
failed=$(cat "$scratch"/runner-*.log | grep -c "round .* failed")
if ((failed > 0)); then
  fail "$failed of $((side_by_side * rounds)) programs started side by side did not reach their own server:"
  cat "$scratch"/runner-*.log | grep -v "^round .* failed\|^display " | sort | uniq -c | head -5 >&2
fi

status=0
"$starter" "$xvfb" "$xauth" -screen 0 64x64x24 -- bash -c 'exit 7' 2>/dev/null || status=$?
((status == 7)) || fail "the program's exit status 7 came back as $status"

status=0
message=$("$starter" "$xvfb" "$xauth" -no-such-option -- true 2>&1) || status=$?
((status != 0)) || fail "a server that cannot start was reported as a run that passed"
grep -q "ended before it listened" <<<"$message" ||
  fail "a server that cannot start was not told: $message"

# Other window tests may run beside this one: a lock of a display used here
# counts as left only when the server it names has ended.
for number in $(cat "$scratch"/runner-*.log | sed -n 's/^display ://p' | sort -u); do
  lock=/tmp/.X$number-lock
  [[ -e $lock ]] || continue
  pid=$(tr -d ' ' <"$lock" 2>/dev/null) || continue
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || fail "the server of :$number left its lock"
done
left=$(ls -A "$starts")
[[ -z $left ]] || fail "the starter left its folders: $left"

((failures == 0)) && echo "passed"
exit $((failures > 0))
