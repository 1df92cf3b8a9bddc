tarvelo_fuzzer(fuzz_quicklook SOURCES ${CMAKE_CURRENT_LIST_DIR}/quicklook.cpp DEPS quicklook
  RUNS 1000)
