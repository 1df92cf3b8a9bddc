# The folder walk against find(1) over a generated tree of 100,000 files.
add_executable(bench_walk ${CMAKE_CURRENT_LIST_DIR}/walk_bench.cpp)
target_link_libraries(bench_walk PRIVATE engine)
target_compile_definitions(bench_walk PRIVATE
  TARVELO_SOURCE_RESOURCES="${CMAKE_SOURCE_DIR}/resources")
