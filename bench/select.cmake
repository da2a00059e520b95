# Selecting tests on a large repository (the local store's Get and the intelligent selector)
# against hashing the recorded files once on one thread.
add_executable(bench_select_large ${CMAKE_CURRENT_LIST_DIR}/select_large_bench.cc)
target_link_libraries(bench_select_large PRIVATE tt_strategies tt_selection tt_store tt_impact tt_workspace)
target_include_directories(bench_select_large PRIVATE ${CMAKE_CURRENT_LIST_DIR})
