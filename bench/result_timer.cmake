# 100,000 results through a browser window's result timer.
tarvelo_bench(bench_result_timer SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_result_timer.cpp DEPS browser Qt6::Widgets)
