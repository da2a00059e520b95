tt_fuzzer(NAME fuzz_service_json SRCS service_json_fuzz.cc DEPS service impact)
