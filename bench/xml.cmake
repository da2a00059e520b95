# JUnit fixture generator shared by the benchmarks that read JUnit reports
# (#include "junit_fixtures.h", link tt_bench_junit_fixtures).
add_library(tt_bench_junit_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/junit_fixtures.cc)
target_include_directories(tt_bench_junit_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tt_bench_junit_fixtures PUBLIC tt_base fmt::fmt expat)

# The XML tokenizer's token loop against expat's start-element callback over a large report.
add_executable(bench_decoder_tokens ${CMAKE_CURRENT_LIST_DIR}/decoder_tokens_bench.cc)
target_link_libraries(bench_decoder_tokens PRIVATE tt_xml tt_bench_junit_fixtures expat)
