tarvelo_fuzzer(fuzz_cfstring_bytes SOURCES ${CMAKE_CURRENT_LIST_DIR}/cfstring_bytes.cpp
  DEPS corefoundation)
