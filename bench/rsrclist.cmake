add_executable(bench_rsrclist ${CMAKE_CURRENT_LIST_DIR}/rsrclist.cpp)
target_link_libraries(bench_rsrclist PRIVATE resfork carbon forks framework Qt6::Core)
