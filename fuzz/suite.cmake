tt_fuzzer(NAME fuzz_suite SRCS suite_fuzz.cc DEPS testsuite)
