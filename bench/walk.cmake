# The folder walk against find(1) over a generated tree of 100,000 files.
tarvelo_bench(bench_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/walk_bench.cpp DEPS engine)
