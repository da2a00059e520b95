tt_fuzzer(NAME fuzz_golist SRCS golist_fuzz.cc DEPS testsuite)
