tt_fuzzer(NAME fuzz_yaml SRCS yaml_fuzz.cc DEPS yaml)
