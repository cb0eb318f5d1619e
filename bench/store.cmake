# Store benchmarks: message inserts and full-text search through the command registry,
# each beside the same work in raw SQLite, under synchronous=FULL and NORMAL.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE hushlane_core benchmark::benchmark)
hushlane_warnings(store_bench)
