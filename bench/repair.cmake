# Extensions added to 2,000 files in 20 folders: the file-type command's runs.
tarvelo_bench(bench_repair SOURCES ${CMAKE_CURRENT_LIST_DIR}/repair_bench.cpp DEPS engine)
