# One paint of the hex view over 16 MB against the same paint over 1 KB.
tarvelo_bench(bench_hexview_paint SOURCES ${CMAKE_CURRENT_LIST_DIR}/hexview_paint.cpp DEPS hexview Qt6::Widgets)
