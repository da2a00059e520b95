# Reading and annotating JUnit reports against xmllint --stream and expat, with peak memory.
# The fixture generator tt_bench_junit_fixtures comes from xml.cmake.
add_executable(bench_junit_read ${CMAKE_CURRENT_LIST_DIR}/junit_read_bench.cc)
target_link_libraries(bench_junit_read PRIVATE tt_testresults tt_bench_junit_fixtures expat)
add_executable(bench_junit_annotate ${CMAKE_CURRENT_LIST_DIR}/junit_annotate_bench.cc)
target_link_libraries(bench_junit_annotate PRIVATE tt_testresults tt_bench_junit_fixtures)
