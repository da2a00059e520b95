# Reading coverage reports (LCOV, Go profile, platform JSON) against naive readers, with peak
# memory; the fixtures are generated under the fixture directory.
add_executable(bench_lcov_read ${CMAKE_CURRENT_LIST_DIR}/lcov_read_bench.cc)
target_link_libraries(bench_lcov_read PRIVATE tt_coverage)
add_executable(bench_goprofile_read ${CMAKE_CURRENT_LIST_DIR}/goprofile_read_bench.cc)
target_link_libraries(bench_goprofile_read PRIVATE tt_coverage)
add_executable(bench_tarnwick_json_read ${CMAKE_CURRENT_LIST_DIR}/tarnwick_json_read_bench.cc)
target_link_libraries(bench_tarnwick_json_read PRIVATE tt_coverage nlohmann_json::nlohmann_json)
add_executable(bench_coverage_contexts_read ${CMAKE_CURRENT_LIST_DIR}/coverage_contexts_bench.cc)
target_link_libraries(bench_coverage_contexts_read PRIVATE tt_coverage SQLite::SQLite3)
