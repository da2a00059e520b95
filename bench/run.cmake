# The program's own cost around a suite run, and its start-up, against the same commands run by sh
# and against /bin/true.
add_executable(bench_run_overhead ${CMAKE_CURRENT_LIST_DIR}/run_overhead_bench.cc)
target_compile_definitions(bench_run_overhead PRIVATE
  TT_BINARY="$<TARGET_FILE:tarnwick-testsuite>")
add_dependencies(bench_run_overhead tarnwick-testsuite)
