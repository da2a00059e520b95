tt_fuzzer(NAME fuzz_gotest_events SRCS gotest_events_fuzz.cc DEPS gotest junit)
