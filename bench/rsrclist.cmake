# Lists every type and resource of a resource fork: bench_rsrclist [FILE [RUNS]].
tarvelo_bench(bench_rsrclist SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsrclist.cpp
  DEPS resfork carbon forks framework Qt6::Core)
