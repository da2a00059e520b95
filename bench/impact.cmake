# Loading local impact data (the local store's Get) against nlohmann's bare parse of the file.
add_executable(bench_impact_load ${CMAKE_CURRENT_LIST_DIR}/impact_load_bench.cc)
target_link_libraries(bench_impact_load PRIVATE tt_store tt_impact nlohmann_json::nlohmann_json)
target_include_directories(bench_impact_load PRIVATE ${CMAKE_CURRENT_LIST_DIR})
