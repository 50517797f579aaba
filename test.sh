#!/usr/bin/env bash
# Installs what is missing, builds quorl and quorl-mcp, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/setup.sh
quorl_install_packages

jobs=$(nproc)
# Many entries spend most of their time waiting (for a time-out, a window's
# frames, a crashed child), so the suites run a couple more at once than
# there are cores; the fuzzers, which only compute, one a core.
test_jobs=$((jobs + 2))
build=$(quorl_build)
ctest --test-dir "$build" --output-on-failure -j "$test_jobs"

# The parsers of outside input run under libFuzzer with ASan and UBSan for a
# bounded time; any finding fails the run.
fuzz=${QUORL_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$fuzz" -DCMAKE_BUILD_TYPE=Release \
  -DQUORL_FUZZ=ON -DQUORL_WERROR=ON >/dev/null
cmake --build "$fuzz" -j "$jobs" --target quorl_fuzzers
if [[ -n "$(ctest --test-dir "$fuzz" -N | grep -E '^ +Test +#')" ]]; then
  ctest --test-dir "$fuzz" --output-on-failure -j "$jobs"
fi

# The readers of pictures, texts and project bundles run their own suites
# under ASan and UBSan as well (a build of its own, only what those suites
# need): every sample buffer comes from the heap in a sanitized build, so an
# overrun anywhere in them is caught, not only in what the fuzzers reach. The
# GPU layer's suite runs there too: it checks that a buffer forgotten on the
# software device fails the leak check under the suppressions.
# Built with clang, as the fuzzers are: with both sanitizers on, it compiles
# these in half the time GCC takes, and its programs run a little faster.
sanitized=${QUORL_ASAN_BUILD_DIR:-build-sanitized}
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
suites=(media_tests serial_tests project_tests project_worker_tests project_crash_tests gpu_tests)
CC=clang-14 CXX=clang++-14 cmake -S . -B "$sanitized" -DCMAKE_BUILD_TYPE=Release -DQUORL_OPTIMIZE=-O1 \
  -DQUORL_WERROR=ON -DQUORL_BENCH=OFF -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DQUORL_TOGETHER="$(IFS=';'; echo "${suites[*]}")" >/dev/null
cmake --build "$sanitized" -j "$jobs" --target quorl_together
# ctest hands each of them tests/sanitizers/lsan.supp (see cmake/Quorl.cmake):
# leak reports wholly inside a system library are named there, any other
# leak fails its suite.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$sanitized" --output-on-failure -j "$test_jobs" \
  -R "^($(IFS='|'; echo "${suites[*]}"))\$"
