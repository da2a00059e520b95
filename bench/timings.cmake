# Loading learned test timings (the timings file of a million test cases) against a floor of
# 150 MB/s, and for reference merging a run's results into them.
add_executable(bench_timings_load ${CMAKE_CURRENT_LIST_DIR}/timings_load_bench.cc)
target_link_libraries(bench_timings_load PRIVATE tt_store tt_timings tt_testresults)
target_include_directories(bench_timings_load PRIVATE ${CMAKE_CURRENT_LIST_DIR})
