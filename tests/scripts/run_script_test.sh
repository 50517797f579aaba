#!/usr/bin/env bash
# ./run.sh, as a user starts it, builds both programs: the editor it starts
# and quorl-mcp, which the editor's assistant panel names for an MCP client.
# It runs on a copy of the scripts, with stand-ins for cmake (which "builds"
# each target asked for as a small program), the package query and the
# virtual X server, with and without a display.
set -euo pipefail
source_dir=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/repo/scripts" "$work/tools"
cp "$source_dir/run.sh" "$work/repo/"
cp "$source_dir/scripts/setup.sh" "$source_dir/scripts/packages.txt" "$work/repo/scripts/"
log=$work/log

cat >"$work/tools/cmake" <<TOOL
#!/usr/bin/env bash
echo "cmake \$*" >>"$log"
[[ "\$1" == --build ]] || exit 0
build=\$2
shift 2
while ((\$#)); do
  if [[ "\$1" == --target ]]; then
    mkdir -p "\$build/bin"
    printf '#!/bin/sh\necho "ran %s \$*" >>"$log"\n' "\$2" >"\$build/bin/\$2"
    chmod +x "\$build/bin/\$2"
    shift
  fi
  shift
done
TOOL
cat >"$work/tools/dpkg-query" <<'TOOL'
#!/bin/sh
printf 'install ok installed'
TOOL
cat >"$work/tools/xvfb-run" <<'TOOL'
#!/usr/bin/env bash
while [[ "$1" == -* ]]; do
  [[ "$1" == -s ]] && shift
  shift
done
exec "$@"
TOOL
chmod +x "$work/tools/"*

failed=0
passed=0
check() {  # what, then the command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}

for display in ":99" ""; do
  case_name="display '${display}'"
  rm -rf "$work/build" "$log"
  if ! env PATH="$work/tools:$PATH" DISPLAY="$display" WAYLAND_DISPLAY= \
    QUORL_BUILD_DIR="$work/build" timeout 60 bash "$work/repo/run.sh" --image photo.jpg \
    >"$work/out" 2>&1; then
    echo "FAILED: ./run.sh with $case_name did not finish well:" >&2
    cat "$work/out" >&2
    failed=$((failed + 1))
    continue
  fi
  check "$case_name: quorl built" test -x "$work/build/bin/quorl"
  check "$case_name: quorl-mcp built beside it" test -x "$work/build/bin/quorl-mcp"
  check "$case_name: quorl started with the arguments" grep -qx "ran quorl --image photo.jpg" "$log"
  check "$case_name: nothing else started" test "$(grep -c '^ran ' "$log")" -eq 1
done

echo "$passed passed, $failed failed"
((failed == 0))
