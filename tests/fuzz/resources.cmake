tarvelo_fuzzer(fuzz_resources SOURCES ${CMAKE_CURRENT_LIST_DIR}/resources.cpp DEPS resfork)
