# The folder walk against find(1) over a generated tree of 100,000 files, and
# over the same files 30 folders deep, with the looks it takes per file.
tarvelo_bench(bench_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/walk_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/SyscallFaults.cpp DEPS engine)
