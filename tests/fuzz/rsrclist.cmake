tarvelo_fuzzer(fuzz_rsrclist SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsrclist.cpp DEPS hexview
  RUNS 400)
