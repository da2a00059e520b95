tt_fuzzer(NAME fuzz_timings_json SRCS timings_json_fuzz.cc DEPS timings)
