# Helpers shared by every module, test and benchmark folder.

set(QUORL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(QUORL_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/../shared/testdata CACHE PATH
    "Read-only sample photos and presets used by tests and benchmarks")

if(NOT QUORL_FUZZ_ONLY)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
# A fuzz build has no benchmarks: with every library instrumented, they
# would time mostly the instrumentation.
if(QUORL_BENCH AND NOT QUORL_FUZZ)
  find_package(benchmark REQUIRED)
endif()

add_custom_target(quorl_fuzzers)

include(${CMAKE_CURRENT_LIST_DIR}/software_device.cmake)
if(NOT QUORL_FUZZ_ONLY)
  quorl_find_software_device(QUORL_SOFTWARE_DEVICE)
  if(NOT QUORL_SOFTWARE_DEVICE)
    message(FATAL_ERROR "The window tests run on Mesa's software Vulkan device, and this machine "
                        "has no loader file of it for ${CMAKE_LIBRARY_ARCHITECTURE}: install "
                        "mesa-vulkan-drivers (./test.sh does)")
  endif()
  quorl_software_device_library(QUORL_SOFTWARE_DEVICE_LIBRARY ${QUORL_SOFTWARE_DEVICE})
endif()

# The two programs share one folder: the editor names the quorl-mcp beside
# itself in the MCP client configuration it hands out.
set(QUORL_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)
function(quorl_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORL_PROGRAM_DIR})
endfunction()

# A module's or test program's files are compiled as one (a few for a large
# one): they include the same headers, the tests the test framework and most
# the editor's whole state, and parsed once, not once per file, the build
# takes about half the time. Their file-local names must differ within a
# module or program. A file whose own class holds a type of the file's
# anonymous namespace is compiled alone (quorl_compile_alone): compiled
# together, GCC takes the file for a header and warns of it (-Wsubobject-
# linkage), a warning kept for the headers, where it is right.
option(QUORL_UNITY "Compile each module's and test program's files together" ON)

function(quorl_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# quorl_module(NAME grading SOURCES a.cpp ... DEPS quorl_base ...)
# makes the static library quorl_<NAME> with src/ on its include path.
# In a fuzz build it carries the fuzzers' coverage as well as ASan and UBSan.
# The test programs built there link the same libraries without libFuzzer:
# the ASan runtime has empty coverage callbacks of its own, which they call.
function(quorl_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quorl_${M_NAME} STATIC ${M_SOURCES})
  set_target_properties(quorl_${M_NAME} PROPERTIES UNITY_BUILD ${QUORL_UNITY})
  target_include_directories(quorl_${M_NAME} PUBLIC ${QUORL_SOURCE_DIR}/src)
  target_link_libraries(quorl_${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(QUORL_FUZZ)
    target_compile_options(quorl_${M_NAME} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
endfunction()

# Every test runs with its temporary folder (TMPDIR) in a folder of its ctest
# run below the build's test-temp, which a last test, test_temp_left_empty,
# finds empty: each test removes what it made, on failure too, so a machine
# that runs the suites again and again does not fill up. A folder of tests
# calls quorl_guard_test_temp (the helpers below do) and every test it adds
# with quorl_add_test is pointed there.
set(QUORL_TEST_TEMP ${CMAKE_BINARY_DIR}/test-temp)
set(QUORL_TEST_TEMP_RUN ${QUORL_SOURCE_DIR}/cmake/test_temp_run.sh)

# quorl_add_test(NAME name COMMAND program [argument ...]
#                [WORKING_DIRECTORY folder]) is add_test with the command run
# in its ctest run's temporary folder (cmake/test_temp_run.sh).
function(quorl_add_test)
  cmake_parse_arguments(A "" "NAME;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  list(POP_FRONT A_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  set(folder)
  if(A_WORKING_DIRECTORY)
    set(folder WORKING_DIRECTORY ${A_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${A_NAME} COMMAND sh ${QUORL_TEST_TEMP_RUN} ${QUORL_TEST_TEMP} ${program}
                                  ${A_COMMAND} ${folder})
  set_property(TEST ${A_NAME} PROPERTY QUORL_RUN_TEMP TRUE)
endfunction()

function(quorl_guard_test_temp)
  get_property(guarded DIRECTORY PROPERTY QUORL_TEST_TEMP_GUARDED)
  if(QUORL_FUZZ_ONLY OR guarded)
    return()
  endif()
  set_property(DIRECTORY PROPERTY QUORL_TEST_TEMP_GUARDED TRUE)
  cmake_language(DEFER CALL quorl_point_tests_at_test_temp)
endfunction()
# The same tests get the same verdict whoever runs them, so what the
# caller's environment would change is set here: the editor's own variables
# are dropped (an inherited start gate would hold every start), and loopback
# is reached without the caller's proxy (the tests' servers are all local;
# the package installs still go through it).
set(QUORL_TEST_ENVIRONMENT
    QUORL_START_GATE=unset: QUORL_VIRTUAL_DISPLAY=unset: QUORL_BRIDGE_ADDR=unset:
    QUORL_BRIDGE_TOKEN=unset:
    no_proxy=string_append:,localhost,127.0.0.1,::1
    NO_PROXY=string_append:,localhost,127.0.0.1,::1)
# Besides, a GPU device closed while objects made on it were never destroyed
# aborts the test program (src/gpu/gpu.h), and the session bus is off: with
# none running, the bus library would try to start one for each program, and
# it loses a buffer when that fails.
function(quorl_point_tests_at_test_temp)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(own_temp TEST ${test} PROPERTY QUORL_OWN_TEMP)
    if(own_temp)
      continue()
    endif()
    get_property(in_run TEST ${test} PROPERTY QUORL_RUN_TEMP)
    if(NOT in_run)
      message(AUTHOR_WARNING "${test} is registered with add_test: with quorl_add_test it gets "
                             "a temporary folder of its run's own")
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT TMPDIR=${QUORL_TEST_TEMP})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${QUORL_TEST_ENVIRONMENT})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT QUORL_GPU_LEAKS_FATAL=1
                                                          DBUS_SESSION_BUS_ADDRESS=disabled:)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED quorl_test_temp)
  endforeach()
endfunction()

# In a build whose programs carry the leak sanitizer (ASan brings it) or the
# thread sanitizer, every test reads the repository's suppressions, so that
# ctest run by hand there judges as ./test.sh does: reports wholly inside a
# system library are known and named, any other report fails the test.
set(QUORL_LSAN_SUPPRESSIONS ${QUORL_SOURCE_DIR}/tests/sanitizers/lsan.supp)
set(QUORL_TSAN_SUPPRESSIONS ${QUORL_SOURCE_DIR}/tests/sanitizers/tsan.supp)
set(quorl_sanitizer_flags "${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}")
if(quorl_sanitizer_flags MATCHES "-fsanitize=[^ ]*(address|leak)")
  set(QUORL_LEAK_CHECKED ON)
endif()
# The libraries of a fuzz build are compiled with ASan and UBSan, and only
# the fuzzers link their runtimes by themselves: without the build's own
# flags, every test program there would fail to link, far from the cause.
if(QUORL_FUZZ AND NOT QUORL_FUZZ_ONLY AND NOT
   (CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize=[^ ]*address" AND
    CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize=[^ ]*undefined"))
  message(FATAL_ERROR "A fuzz build with tests (QUORL_TOGETHER) links them with the libraries' "
                      "sanitizers: give CMAKE_EXE_LINKER_FLAGS -fsanitize=address,undefined, and "
                      "the compile flags as well (./test.sh does)")
endif()
# Where leaks are checked, every program that opens the software device
# (each test program and the editor the window tests start) keeps it loaded:
# see the file.
if(QUORL_LEAK_CHECKED AND NOT QUORL_FUZZ_ONLY)
  add_library(quorl_test_keep_device OBJECT
              ${QUORL_SOURCE_DIR}/tests/support/keep_device_loaded.cpp)
  target_link_libraries(quorl_test_keep_device PUBLIC ${CMAKE_DL_LIBS})
  target_compile_definitions(quorl_test_keep_device PRIVATE
                             QUORL_SOFTWARE_DEVICE_LIBRARY="${QUORL_SOFTWARE_DEVICE_LIBRARY}")
endif()
function(quorl_keep_device_loaded target)
  if(TARGET quorl_test_keep_device)
    target_link_libraries(${target} PRIVATE quorl_test_keep_device)
  endif()
endfunction()
if(quorl_sanitizer_flags MATCHES "-fsanitize=[^ ]*thread")
  set(QUORL_THREAD_CHECKED ON)
endif()
function(quorl_pass_sanitizer_options test)
  # Appended after a ':', which the sanitizers read as a separator.
  if(QUORL_LEAK_CHECKED)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "LSAN_OPTIONS=string_append::suppressions=${QUORL_LSAN_SUPPRESSIONS}")
  endif()
  if(QUORL_THREAD_CHECKED)
    # The software device rasterizes on its queue thread: with rasterizer
    # threads of its own it races with itself (tests/sanitizers/tsan.supp).
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 "TSAN_OPTIONS=string_append::suppressions=${QUORL_TSAN_SUPPRESSIONS}"
                 LP_NUM_THREADS=set:0)
  endif()
endfunction()

# quorl_add_shards(name shards COMMAND ...) registers a GoogleTest program's
# command as the ctest entry `name`, or, with more than one shard, as the
# entries name_1of<shards> ... : GoogleTest deals the program's tests out
# among them (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX), so every test runs in
# exactly one, and ctest runs them side by side. A long program split so
# keeps each entry well inside its time limit on a small or busy machine.
# Sets `<name>_ENTRIES` in the caller to the names it registered.
function(quorl_add_shards name shards)
  cmake_parse_arguments(S "" "" "COMMAND" ${ARGN})
  if(NOT shards OR shards LESS 2)
    quorl_add_test(NAME ${name} COMMAND ${S_COMMAND})
    set(${name}_ENTRIES ${name} PARENT_SCOPE)
    return()
  endif()
  set(entries)
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(entry ${name}_${number}of${shards})
    quorl_add_test(NAME ${entry} COMMAND ${S_COMMAND})
    set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT
                 GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
    list(APPEND entries ${entry})
  endforeach()
  set(${name}_ENTRIES ${entries} PARENT_SCOPE)
endfunction()

# The code under test keeps the build's optimisation; the tests' own code,
# set-up and assertions mostly, is built at -O1: it compiles about a third
# faster and runs about as fast.
set(QUORL_TEST_OPTIMIZE "-O1" CACHE STRING "Optimisation of the test programs' own code")

# What every target of test code is built with: shared test helpers come as
# "tests/..." headers, QUORL_TESTDATA points at the samples, and the tests'
# own optimisation.
function(quorl_test_code target)
  target_include_directories(${target} PRIVATE ${QUORL_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE QUORL_TESTDATA="${QUORL_TESTDATA_DIR}"
                                               QUORL_SOURCE_DIR="${QUORL_SOURCE_DIR}")
  target_compile_options(${target} PRIVATE ${QUORL_TEST_OPTIMIZE})
endfunction()

# Every test program's files include the test framework, and those of the
# programs that link the editor's state (quorl_app) its header as well,
# app/studio_app.h, about twice as long again to parse: precompiled once and
# shared by the programs, they are not parsed again for each file. GCC takes
# a precompiled header only into a file that defines the macros it was made
# with alike and none besides that its headers look at, and SDL2's flags
# define _REENTRANT, which the C library's headers look at, in the test code
# that links SDL2. So there are three, each made with a test program's flags
# by a target of its own: the framework (quorl_test_pch_framework), the
# framework and the editor (quorl_test_pch_editor), and those with _REENTRANT
# (quorl_test_pch_editor_reentrant). A test program or helper library takes
# the one that fits what it links (quorl_test_pch); the one that links SDL2
# but not the editor, the X input helpers, includes no framework and takes
# none. A precompiled header that does not fit is only parsed as text, and in
# a build with QUORL_WERROR fails it (-Winvalid-pch). Only GCC's builds have
# them: clang's follow rules of their own, and its builds make few test
# programs.
include(CMakeDependentOption)
cmake_dependent_option(QUORL_TEST_PCH "Share precompiled headers among the test programs" ON
                       "CMAKE_CXX_COMPILER_ID STREQUAL \"GNU\";NOT QUORL_FUZZ" OFF)
if(QUORL_TEST_PCH)
  # CMake starts the header it makes with a line that makes it a system
  # header, and what a system header includes is one too: the editor's
  # headers would be compiled with their warnings off in every test program
  # that takes them. CMake's own variable for that line is emptied.
  set(CMAKE_PCH_PROLOGUE "")
  foreach(kind framework editor editor_reentrant)
    set(producer quorl_test_pch_${kind})
    # The header is made by the target's compile; the target needs a file
    # of its own besides.
    set(source ${CMAKE_BINARY_DIR}/${producer}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "")
    add_library(${producer} OBJECT ${source})
    target_link_libraries(${producer} PRIVATE GTest::gtest GTest::gmock)
    quorl_test_code(${producer})
    set(headers <gtest/gtest.h> <gmock/gmock.h>)
    if(kind MATCHES "editor")
      target_link_libraries(${producer} PRIVATE quorl_app)
      list(APPEND headers [["app/studio_app.h"]])
    endif()
    if(kind MATCHES "reentrant")
      target_compile_definitions(${producer} PRIVATE _REENTRANT)
    endif()
    target_precompile_headers(${producer} PRIVATE ${headers})
  endforeach()
endif()

function(quorl_test_pch target)
  if(NOT QUORL_TEST_PCH)
    return()
  endif()
  # What the target links, and what that links in turn: only targets bring
  # flags, and a library linked privately (LINK_ONLY) brings none.
  set(editor OFF)
  set(reentrant OFF)
  set(seen)
  get_target_property(todo ${target} LINK_LIBRARIES)
  while(todo)
    list(POP_FRONT todo item)
    if(NOT TARGET "${item}" OR "${item}" IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "quorl_app")
      set(editor ON)
    endif()
    get_target_property(options ${item} INTERFACE_COMPILE_OPTIONS)
    get_target_property(definitions ${item} INTERFACE_COMPILE_DEFINITIONS)
    if("-D_REENTRANT" IN_LIST options OR "_REENTRANT" IN_LIST definitions)
      set(reentrant ON)
    endif()
    get_target_property(libraries ${item} INTERFACE_LINK_LIBRARIES)
    if(libraries)
      list(APPEND todo ${libraries})
    endif()
  endwhile()
  if(editor AND reentrant)
    set(producer quorl_test_pch_editor_reentrant)
  elseif(editor)
    set(producer quorl_test_pch_editor)
  elseif(NOT reentrant)
    set(producer quorl_test_pch_framework)
  else()
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${producer})
endfunction()

# quorl_test_helpers(NAME quorl_studio_harness SOURCES a.cpp ... DEPS ...)
# makes the static library of helpers that several test programs share, so
# that each is compiled once, not once for every program that uses it; it
# gets the include path and definitions of a test program.
function(quorl_test_helpers)
  if(QUORL_FUZZ_ONLY)
    return()
  endif()
  cmake_parse_arguments(H "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${H_NAME} STATIC ${H_SOURCES})
  target_link_libraries(${H_NAME} PUBLIC ${H_DEPS} GTest::gtest GTest::gmock)
  quorl_test_code(${H_NAME})
  quorl_test_pch(${H_NAME})
endfunction()

# quorl_test(NAME grading_tests SOURCES a.cpp ... DEPS quorl_grading ...
#            [TIMEOUT seconds] [SHARDS n] [LABELS ...] [COST seconds])
# A GoogleTest program run by ctest; QUORL_TESTDATA points at the samples.
# COST: about the seconds each entry takes, for one that takes long (see
# QUORL_LONG_ENTRY_COST, which window entries get by default).
function(quorl_test)
  if(QUORL_FUZZ_ONLY)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SHARDS;COST" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  quorl_keep_device_loaded(${T_NAME})
  quorl_test_code(${T_NAME})
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ${QUORL_UNITY})
  quorl_test_pch(${T_NAME})
  quorl_add_shards(${T_NAME} "${T_SHARDS}" COMMAND ${T_NAME})
  quorl_guard_test_temp()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  foreach(entry IN LISTS ${T_NAME}_ENTRIES)
    quorl_pass_sanitizer_options(${entry})
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_COST)
      set_tests_properties(${entry} PROPERTIES COST ${T_COST})
    endif()
    if(T_LABELS)
      set_tests_properties(${entry} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()

# The virtual X server the window tests run under, one for each entry
# (cmake/xvfb_run.sh). Without -noreset the server resets whenever its last
# client closes, and refuses or drops connections while it does: a test
# program that opens and closes the display test by test would fail at random
# on a busy machine.
if(NOT QUORL_FUZZ_ONLY)
  find_program(QUORL_XVFB Xvfb REQUIRED)
  find_program(QUORL_XAUTH xauth REQUIRED)
  find_program(QUORL_BASH bash REQUIRED)
endif()
set(QUORL_XVFB_COMMAND ${QUORL_BASH} ${QUORL_SOURCE_DIR}/cmake/xvfb_run.sh ${QUORL_XVFB} ${QUORL_XAUTH}
                       -screen 0 1920x1080x24 -noreset --)

# ctest starts the entries of the highest COST first. A fresh build has no
# times of its own measured, and ctest took the entries in the order they were
# added: a long window entry added late ran on alone at the end with a core
# idle. So the long entries start before the quick ones, which then fill the
# gaps: the window entries, whose frames the software device draws on the CPU
# (from a quarter of a minute to two minutes each beside others on two
# cores), the waits for time-outs, and the longest suites.
# QUORL_LONG_ENTRY_COST: about the seconds one takes.
set(QUORL_LONG_ENTRY_COST 60)

# quorl_xvfb_test(target [LABELS ...] [SHARDS n] [COST seconds]) runs a window
# test program again under a virtual X server with Mesa's software Vulkan
# device (the plain run skips without a display); each shard has a server of
# its own. COST: about the seconds each entry takes, if much more than most.
function(quorl_xvfb_test target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(X "" "SHARDS;COST" "LABELS" ${ARGN})
  if(NOT X_COST)
    set(X_COST ${QUORL_LONG_ENTRY_COST})
  endif()
  quorl_add_shards(${target}_xvfb "${X_SHARDS}"
                   COMMAND ${CMAKE_COMMAND} -E env
                           VK_ICD_FILENAMES=${QUORL_SOFTWARE_DEVICE}
                           ${QUORL_XVFB_COMMAND} $<TARGET_FILE:${target}>)
  quorl_guard_test_temp()
  foreach(entry IN LISTS ${target}_xvfb_ENTRIES)
    set_tests_properties(${entry} PROPERTIES TIMEOUT 300 COST ${X_COST})
    quorl_pass_sanitizer_options(${entry})
    if(X_LABELS)
      set_tests_properties(${entry} PROPERTIES LABELS "${X_LABELS}")
    endif()
  endforeach()
  set(${target}_xvfb_ENTRIES ${${target}_xvfb_ENTRIES} PARENT_SCOPE)
endfunction()

# quorl_bench(NAME bench_grading SOURCES a.cpp ... DEPS ...)
# A benchmark program; never run by ctest, it prints its own figures. It is
# built when named (each bench's run.sh names its own), or with all the others
# as quorl_benches, not by a plain build: the test runs need none of them.
add_custom_target(quorl_benches)
function(quorl_bench)
  if(QUORL_FUZZ OR NOT QUORL_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${B_NAME} EXCLUDE_FROM_ALL ${B_SOURCES})
  add_dependencies(quorl_benches ${B_NAME})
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
#
# The fuzzers share 200 seconds by their speed, so that each tries enough
# inputs: those that try thousands a second get a few seconds, the protocol
# line (some hundreds) half a minute, and the image decoders, the slowest (from
# about a hundred a second to several hundred, by the inputs they reach), a
# minute and a half.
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
  # A fuzzer stopped by a finding ends at once, without removing the files
  # it wrote its inputs to: they go to a folder of its own in the build,
  # emptied at each start, never to the system's temporary folder.
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-temp)
  add_test(NAME ${F_NAME}
           COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
                   ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=${QUORL_LSAN_SUPPRESSIONS}
                   TMPDIR=${scratch}
                   sh -c "mkdir -p '${corpus}' && rm -rf '${scratch}' && mkdir -p '${scratch}' && exec '$<TARGET_FILE:${F_NAME}>' -max_total_time=${F_SECONDS} -max_len=${F_MAX_LEN} -timeout=10 -rss_limit_mb=${F_RSS_LIMIT_MB} -malloc_limit_mb=${F_MALLOC_LIMIT_MB} -print_final_stats=1 '${corpus}' '${F_SEEDS}'")
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 600 LABELS fuzz)
  # Its inputs go to the scratch folder above and its options are its own:
  # in a fuzz build that has the tests too, the test-temp guard passes it by.
  set_property(TEST ${F_NAME} PROPERTY QUORL_OWN_TEMP TRUE)
endfunction()
