# Planning the split of a suite's atoms across parallel CI nodes against sorting their names.
add_executable(bench_split_plan ${CMAKE_CURRENT_LIST_DIR}/split_plan_bench.cc)
target_link_libraries(bench_split_plan PRIVATE tt_timings)
target_include_directories(bench_split_plan PRIVATE ${CMAKE_CURRENT_LIST_DIR})
