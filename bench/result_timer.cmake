# 100,000 results through a browser window's result timer.
add_executable(bench_result_timer ${CMAKE_CURRENT_LIST_DIR}/bench_result_timer.cpp)
target_link_libraries(bench_result_timer PRIVATE browser Qt6::Widgets)
