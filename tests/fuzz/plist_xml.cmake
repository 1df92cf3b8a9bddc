tarvelo_fuzzer(fuzz_plist_xml SOURCES ${CMAKE_CURRENT_LIST_DIR}/plist_xml.cpp
  DEPS corefoundation)
