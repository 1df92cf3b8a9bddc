tarvelo_fuzzer(fuzz_hexdata SOURCES ${CMAKE_CURRENT_LIST_DIR}/hexdata.cpp DEPS hexview)
