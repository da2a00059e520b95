tt_fuzzer(NAME fuzz_xml_decoder SRCS xml_decoder_fuzz.cc DEPS xml)
