tt_fuzzer(NAME fuzz_lcov SRCS lcov_fuzz.cc DEPS coverage)
    tt_fuzzer(NAME fuzz_goprofile SRCS goprofile_fuzz.cc DEPS coverage)
        tt_fuzzer(NAME fuzz_platform_json SRCS platform_json_fuzz.cc DEPS coverage)
            tt_fuzzer(NAME fuzz_coverage_contexts SRCS coverage_contexts_fuzz.cc DEPS coverage)
