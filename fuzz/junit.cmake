tt_fuzzer(NAME fuzz_junit_extract SRCS junit_extract_fuzz.cc DEPS testresults)
tt_fuzzer(NAME fuzz_junit_annotate SRCS junit_annotate_fuzz.cc DEPS testresults)
