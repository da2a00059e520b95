tt_fuzzer(NAME fuzz_duration SRCS duration_fuzz.cc DEPS base)
tt_fuzzer(NAME fuzz_uuid SRCS uuid_fuzz.cc DEPS base)
tt_fuzzer(NAME fuzz_utf8 SRCS utf8_fuzz.cc DEPS base)
