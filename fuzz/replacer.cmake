tt_fuzzer(NAME fuzz_template SRCS template_fuzz.cc DEPS replacer)
