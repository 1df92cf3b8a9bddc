tarvelo_fuzzer(fuzz_appledouble SOURCES ${CMAKE_CURRENT_LIST_DIR}/appledouble.cpp DEPS forks)
