tarvelo_fuzzer(fuzz_plist_binary SOURCES ${CMAKE_CURRENT_LIST_DIR}/plist_binary.cpp
  DEPS corefoundation)
