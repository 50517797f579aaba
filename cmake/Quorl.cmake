# Helpers shared by every module, test and benchmark folder.

set(QUORL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(QUORL_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/../shared/testdata CACHE PATH
    "Read-only sample photos and presets used by tests and benchmarks")

if(NOT QUORL_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUORL_BENCH AND NOT QUORL_FUZZ)
  find_package(benchmark REQUIRED)
endif()

add_custom_target(quorl_fuzzers)

# The two programs share one folder: the editor names the quorl-mcp beside
# itself in the MCP client configuration it hands out.
set(QUORL_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
function(quorl_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORL_PROGRAM_DIR})
endfunction()

# quorl_module(NAME grading SOURCES a.cpp ... DEPS quorl_base ...)
# makes the static library quorl_<NAME> with src/ on its include path.
function(quorl_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quorl_${M_NAME} STATIC ${M_SOURCES})
  target_include_directories(quorl_${M_NAME} PUBLIC ${QUORL_SOURCE_DIR}/src)
  target_link_libraries(quorl_${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(QUORL_FUZZ)
    target_compile_options(quorl_${M_NAME} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
endfunction()

# Every test runs with its temporary folder (TMPDIR) in one folder of the
# build that a last test, test_temp_left_empty, finds empty: each test removes
# what it made, on failure too, so a machine that runs the suites again and
# again does not fill up. A folder of tests calls quorl_guard_test_temp (the
# helpers below do) and every test it adds is pointed there.
set(QUORL_TEST_TEMP ${CMAKE_BINARY_DIR}/test-temp)
function(quorl_guard_test_temp)
  get_property(guarded DIRECTORY PROPERTY QUORL_TEST_TEMP_GUARDED)
  if(QUORL_FUZZ OR guarded)
    return()
  endif()
  set_property(DIRECTORY PROPERTY QUORL_TEST_TEMP_GUARDED TRUE)
  cmake_language(DEFER CALL quorl_point_tests_at_test_temp)
endfunction()
function(quorl_point_tests_at_test_temp)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT TMPDIR=${QUORL_TEST_TEMP})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED quorl_test_temp)
  endforeach()
endfunction()

# In a build whose programs carry the leak sanitizer (ASan brings it), every
# test reads the repository's suppressions, so that ctest run by hand there
# judges as ./test.sh does: reports wholly inside a system library are known
# and named, any other leak fails the test.
set(QUORL_LSAN_SUPPRESSIONS ${QUORL_SOURCE_DIR}/tests/sanitizers/lsan.supp)
if("${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize=[^ ]*(address|leak)")
  set(QUORL_LEAK_CHECKED ON)
endif()
function(quorl_pass_sanitizer_options test)
  if(QUORL_LEAK_CHECKED)
    # Appended after a ':', which the sanitizers read as a separator.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "LSAN_OPTIONS=string_append::suppressions=${QUORL_LSAN_SUPPRESSIONS}")
  endif()
endfunction()

# quorl_test(NAME grading_tests SOURCES a.cpp ... DEPS quorl_grading ...)
# A GoogleTest program run by ctest; QUORL_TESTDATA points at the samples.
function(quorl_test)
  if(QUORL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared test helpers come as "tests/..." headers.
  target_include_directories(${T_NAME} PRIVATE ${QUORL_SOURCE_DIR})
  target_compile_definitions(${T_NAME} PRIVATE QUORL_TESTDATA="${QUORL_TESTDATA_DIR}"
                                               QUORL_SOURCE_DIR="${QUORL_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  quorl_pass_sanitizer_options(${T_NAME})
  quorl_guard_test_temp()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# The virtual X server the window tests run under. Without -noreset the
# server resets whenever its last client closes, and refuses or drops
# connections while it does: a test program that opens and closes the display
# test by test would fail at random on a busy machine.
set(QUORL_XVFB_COMMAND xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")

# quorl_xvfb_test(target [LABELS ...]) runs a window test program again under a
# virtual X server with Mesa's software Vulkan device (the plain run skips
# without a display).
function(quorl_xvfb_test target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(X "" "" "LABELS" ${ARGN})
  add_test(NAME ${target}_xvfb
           COMMAND ${CMAKE_COMMAND} -E env
                   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
                   ${QUORL_XVFB_COMMAND} $<TARGET_FILE:${target}>)
  set_tests_properties(${target}_xvfb PROPERTIES TIMEOUT 300)
  quorl_pass_sanitizer_options(${target}_xvfb)
  quorl_guard_test_temp()
  if(X_LABELS)
    set_tests_properties(${target}_xvfb PROPERTIES LABELS "${X_LABELS}")
  endif()
endfunction()

# quorl_bench(NAME bench_grading SOURCES a.cpp ... DEPS ...)
# A benchmark program; never run by ctest, it prints its own figures.
function(quorl_bench)
  if(QUORL_FUZZ OR NOT QUORL_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_DEPS} benchmark::benchmark)
  # Shared helpers come as "bench/..." headers.
  target_include_directories(${B_NAME} PRIVATE ${QUORL_SOURCE_DIR})
  target_compile_definitions(${B_NAME} PRIVATE QUORL_TESTDATA="${QUORL_TESTDATA_DIR}")
endfunction()

# quorl_fuzzer(NAME fuzz_json SOURCES a.cpp DEPS quorl_serial SEEDS dir SECONDS 20
#              [RSS_LIMIT_MB 2048] [MALLOC_LIMIT_MB 2048])
# Built only in the clang fuzz configuration; ctest there runs it for a bounded
# time from its seed folder and fails on any finding, including a run whose
# resident memory passes RSS_LIMIT_MB or a single allocation that reaches
# MALLOC_LIMIT_MB (default: the RSS limit).
function(quorl_fuzzer)
  if(NOT QUORL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;SEEDS;SECONDS;MAX_LEN;RSS_LIMIT_MB;MALLOC_LIMIT_MB" "SOURCES;DEPS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  if(NOT F_RSS_LIMIT_MB)
    set(F_RSS_LIMIT_MB 2048)
  endif()
  if(NOT F_MALLOC_LIMIT_MB)
    set(F_MALLOC_LIMIT_MB ${F_RSS_LIMIT_MB})
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 65536)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  add_dependencies(quorl_fuzzers ${F_NAME})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
  add_test(NAME ${F_NAME}
           COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
                   ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=${QUORL_LSAN_SUPPRESSIONS}
                   sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${F_NAME}>' -max_total_time=${F_SECONDS} -max_len=${F_MAX_LEN} -timeout=10 -rss_limit_mb=${F_RSS_LIMIT_MB} -malloc_limit_mb=${F_MALLOC_LIMIT_MB} -print_final_stats=1 '${corpus}' '${F_SEEDS}'")
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()
