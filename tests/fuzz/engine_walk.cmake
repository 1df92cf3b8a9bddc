# A whole engine run per input: a few hundred runs keep CI short.
tarvelo_fuzzer(fuzz_engine_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_walk.cpp DEPS engine
  RUNS 300)
if(TARGET fuzz_engine_walk)
  target_include_directories(fuzz_engine_walk PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(fuzz_engine_walk PRIVATE TARVELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
