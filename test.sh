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
# The readers of pictures, texts and project bundles run their own suites
# under ASan and UBSan as well (only what those suites need is built): every
# sample buffer comes from the heap in a sanitized build, so an overrun
# anywhere in them is caught, not only in what the fuzzers reach. The GPU
# layer's suite runs there too: it checks that a buffer forgotten on the
# software device fails the leak check under the suppressions.
# Both come from one clang build, the fuzz build with the suites named in
# it: each library is compiled once, with both sanitizers and the fuzzers'
# coverage, at -O1 as the address sanitizer advises (the fuzzers try as many
# inputs a second as at -O2, most of them more). Two builds of their own
# compiled the libraries twice: on two cores they took 490 to 550 s, the one
# takes 330 to 390 s and a third less CPU time. The suites call the
# coverage's empty callbacks as well and run slower, 135 to 147 s, not 95 s:
# much less than the build saves.
# QUORL_FUZZ_BUILD_DIR names the one build; QUORL_ASAN_BUILD_DIR, which
# named the suites' own, still does where the first is not set.
clang_build=${QUORL_FUZZ_BUILD_DIR:-${QUORL_ASAN_BUILD_DIR:-build-fuzz}}
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
suites=(media_tests serial_tests project_tests project_worker_tests project_crash_tests gpu_tests)
# The fuzzers are made in the suites' build step: named to the build tool
# after it, they would be made after it.
together=("${suites[@]}" quorl_fuzzers)
CC=clang-14 CXX=clang++-14 cmake -S . -B "$clang_build" -DCMAKE_BUILD_TYPE=Release -DQUORL_OPTIMIZE=-O1 \
  -DQUORL_FUZZ=ON -DQUORL_WERROR=ON -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DQUORL_TOGETHER="$(IFS=';'; echo "${together[*]}")" >/dev/null
cmake --build "$clang_build" -j "$jobs" --target quorl_together
if [[ -n "$(ctest --test-dir "$clang_build" -N -L '^fuzz$' | grep -E '^ +Test +#')" ]]; then
  ctest --test-dir "$clang_build" --output-on-failure -j "$jobs" -L '^fuzz$'
fi
# ctest hands each suite tests/sanitizers/lsan.supp (see cmake/Quorl.cmake):
# leak reports wholly inside a system library are named there, any other
# leak fails its suite. A long suite is dealt out among entries (name_1of2
# ...).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$clang_build" --output-on-failure -j "$test_jobs" \
  -R "^($(IFS='|'; echo "${suites[*]}"))(_[0-9]+of[0-9]+)?\$"
