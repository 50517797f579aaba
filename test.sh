#!/usr/bin/env bash
# Installs what is missing, builds quorl and quorl-mcp, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
quorl_install_packages

jobs=$(nproc)
build=$(quorl_build)
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The parsers of outside input run under libFuzzer with ASan and UBSan for a
# bounded time; any finding fails the run.
fuzz=${QUORL_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=Release \
  -DQUORL_FUZZ=ON -DQUORL_WERROR=ON >/dev/null
cmake --build "$fuzz" -j "$jobs" --target quorl_fuzzers
if [[ -n "$(ctest --test-dir "$fuzz" -N | grep -E '^ +Test +#')" ]]; then
  ctest --test-dir "$fuzz" --output-on-failure -j "$jobs"
fi
