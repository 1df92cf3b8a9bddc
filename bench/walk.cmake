# The folder walk against the floor of a faithful walk (one look per entry,
# the first bytes of each data file without an extension) over generated
# trees of 100,000 files, flat, 30 and 1,000 folders deep, with the system
# calls each makes per file (counted under strace). Exits 1 when the walk's
# CPU is more than 1.5 times the floor's.
tarvelo_bench(bench_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/walk_bench.cpp DEPS engine)
