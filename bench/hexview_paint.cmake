# One paint of the hex view over 16 MB against the same paint over 1 KB.
add_executable(bench_hexview_paint ${CMAKE_CURRENT_LIST_DIR}/hexview_paint.cpp)
target_link_libraries(bench_hexview_paint PRIVATE hexview Qt6::Widgets)
