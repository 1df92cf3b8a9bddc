tarvelo_fuzzer(fuzz_prefs SOURCES ${CMAKE_CURRENT_LIST_DIR}/prefs.cpp DEPS corefoundation
  RUNS 3000)
