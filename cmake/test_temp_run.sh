#!/bin/sh
# Runs one test of a ctest run with its temporary folder (TMPDIR) in the
# folder of that run: two runs in one build folder (a second terminal, an
# editor's test button) each have their own, so neither empties or removes
# what the other's tests are using. A run is its ctest process, the test's
# parent, told apart from a later process with the same number by its start.
# test_temp_run.sh BASE COMMAND [ARGUMENT ...]
set -eu
base=$1
shift
# "pid (command) state ppid ...": the command may hold spaces and brackets;
# the start time is the 20th field after it.
started=$(sed 's/.*) //' "/proc/$PPID/stat" | cut -d ' ' -f 20)
TMPDIR="$base/run-$PPID-$started"
export TMPDIR
mkdir -p "$TMPDIR"
exec "$@"
