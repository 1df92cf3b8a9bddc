tarvelo_fuzzer(fuzz_rsrcfork SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsrcfork.cpp DEPS carbon)
