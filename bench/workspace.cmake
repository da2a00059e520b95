# Content hashing of workspace files against the cost of merely reading them (cat).
add_executable(bench_fnv1_hash ${CMAKE_CURRENT_LIST_DIR}/fnv1_hash_bench.cc)
target_link_libraries(bench_fnv1_hash PRIVATE tt_workspace)
target_include_directories(bench_fnv1_hash PRIVATE ${CMAKE_CURRENT_LIST_DIR})
