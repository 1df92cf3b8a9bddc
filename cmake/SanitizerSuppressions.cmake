# The sanitizers' suppressions (tests/*.supp), built into every program of a
# sanitizer build rather than named in the environment: a program the tests
# start as another user may not reach the source tree, and a runtime that
# cannot read its suppressions file ends the program at its start.
function(tarvelo_suppressions_text file out)
  file(READ ${file} text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()

if(TARVELO_SANITIZE OR TARVELO_FUZZ OR TARVELO_TSAN)
  tarvelo_suppressions_text(${CMAKE_SOURCE_DIR}/tests/tsan.supp TARVELO_TSAN_SUPPRESSIONS)
  tarvelo_suppressions_text(${CMAKE_SOURCE_DIR}/tests/lsan.supp TARVELO_LSAN_SUPPRESSIONS)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/SanitizerSuppressions.cpp.in
    ${CMAKE_BINARY_DIR}/SanitizerSuppressions.cpp @ONLY)
  add_library(tarvelo_sanitizer_suppressions OBJECT ${CMAKE_BINARY_DIR}/SanitizerSuppressions.cpp)
  set_target_properties(tarvelo_sanitizer_suppressions PROPERTIES AUTOMOC OFF)
  # Every program made after this point links them.
  link_libraries(tarvelo_sanitizer_suppressions)
endif()
