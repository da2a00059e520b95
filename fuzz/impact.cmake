tt_fuzzer(NAME fuzz_impact_json SRCS impact_json_fuzz.cc DEPS impact)
