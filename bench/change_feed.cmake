# Change feed throughput: changes read and merged per second for 10 000 messages, and the
# write cost of change tracking (db_add_message with and without the extension). Prints
# figures; not part of the tests.
add_executable(change_feed_bench ${CMAKE_CURRENT_LIST_DIR}/change_feed_bench.cpp)
target_link_libraries(change_feed_bench PRIVATE hushlane_core benchmark::benchmark)
target_compile_definitions(change_feed_bench PRIVATE
  HUSHLANE_BENCH_EXTENSION="${CMAKE_BINARY_DIR}/lib/hushlane/extensions/crsqlite.so")
add_dependencies(change_feed_bench crsqlite)
hushlane_warnings(change_feed_bench)
