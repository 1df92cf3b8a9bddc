# Helpers shared by every folder's CMakeLists.txt.

set(TARVELO_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Tarvelo)

# tarvelo_library(<name> SOURCES ... [DEPS ...])
# One static library per folder; its folder's parent is on the include path,
# so code includes "forks/AppleDouble.h", "cf/CFString.h" and so on.
function(tarvelo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tarvelo_test(<name> [TSAN] SOURCES ... [DEPS ...])
# A GoogleTest executable run by CTest. Its main() (tests/support) points the
# data, preferences and resources folders at a temporary folder and runs
# widgets on the offscreen platform. TSAN marks tests of threaded code: the
# ThreadSanitizer configuration builds and runs only those. The fuzz
# configuration builds them too, beside the fuzz targets.
#
# Tests cap work by CPU time and back their waits up with the wall clock far
# above what a loaded sanitizer run needs (tests/support/Waits.h); CTest's
# timeout is only the last backstop behind those, for every build alike. It
# is wall time, so it stays far above a loaded machine's: the slowest program
# (a fuzz target's replay under the sanitizers, about 400 s of CPU alone) ran
# past an hour beside a busy loop and a memory-streaming copy on every core.
set(TARVELO_TEST_BACKSTOP 10800)
function(tarvelo_test name)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;DEPS" ${ARGN})
  if(TARVELO_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tarvelo_test_main ${ARG_DEPS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TARVELO_SOURCE_DIR=${CMAKE_SOURCE_DIR};LSAN_OPTIONS=print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1"
    TIMEOUT ${TARVELO_TEST_BACKSTOP})
endfunction()

# tarvelo_bench(<name> SOURCES ... [DEPS ...])
# A benchmark program (built with TARVELO_BENCH, run by `make bench`). Link
# with tarvelo_bench_main and define `int benchMain(int argc, char **argv)`:
# the data, preferences and resources folders point at a temporary folder.
function(tarvelo_bench name)
  if(NOT TARVELO_BENCH OR TARVELO_FUZZ OR TARVELO_TSAN)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tarvelo_bench_main ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tarvelo_fuzzer(<name> SOURCES ... [DEPS ...] [RUNS n])
# A libFuzzer target, built only in the fuzz configuration (the sanitizer
# build of `make test`, and `make fuzz`). CTest runs it, labelled "fuzz", a
# fixed number of times (RUNS, for targets whose inputs are slow to run;
# else TARVELO_FUZZ_RUNS) over its seed corpus tests/fuzz/corpus/<name>,
# with its dictionary when tests/fuzz holds one (<name>.dict, or the name
# without its fuzz_ prefix); scripts/fuzz-campaign runs it the same way.
set(TARVELO_FUZZ_RUNS 20000 CACHE STRING "libFuzzer runs per target under CTest")
function(tarvelo_fuzzer name)
  if(NOT TARVELO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS ${TARVELO_FUZZ_RUNS})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set(dict "")
  string(REGEX REPLACE "^fuzz_" "" stem ${name})
  foreach(candidate IN ITEMS ${stem} ${name})
    set(file ${CMAKE_SOURCE_DIR}/tests/fuzz/${candidate}.dict)
    if(NOT dict AND EXISTS ${file})
      set(dict "-dict=${file}")
    endif()
  endforeach()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec \"$0\" -runs=${ARG_RUNS} -seed=1 -max_len=65536 -rss_limit_mb=1024 -malloc_limit_mb=512 ${dict} '${work}' '${seeds}'"
            $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${TARVELO_TEST_BACKSTOP} LABELS fuzz
    ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=print_suppressions=0")
endfunction()
if(TARVELO_FUZZ)
  add_custom_target(fuzzers)
endif()
