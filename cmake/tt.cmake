# TT_LENIENT (developer builds only): skip targets whose sources are not all there yet, so that
# work in progress in one folder does not stop others from configuring.
option(TT_LENIENT "Skip targets with missing sources instead of failing" OFF)
function(tt_sources_missing out)
  set(missing FALSE)
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      set(missing TRUE)
    endif()
  endforeach()
  if(NOT ARGN)
    set(missing TRUE)
  endif()
  set(${out} ${missing} PARENT_SCOPE)
endfunction()

# tt_library(NAME base SRCS a.cc b.cc DEPS out LIBS fmt::fmt [TEST_CODE])
#   Static library tt_<NAME>; DEPS are other tt libraries by short name, LIBS any other target.
#   TEST_CODE: a library that only tests use, compiled as test code (tt_test_code).
function(tt_library)
  cmake_parse_arguments(ARG "TEST_CODE" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  tt_sources_missing(missing ${ARG_SRCS})
  if(TT_LENIENT AND missing)
    message(WARNING "skipping tt_${ARG_NAME}: sources missing")
    return()
  endif()
  add_library(tt_${ARG_NAME} STATIC ${ARG_SRCS})
  target_include_directories(tt_${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(tt_${ARG_NAME} PUBLIC tt_${dep})
  endforeach()
  target_link_libraries(tt_${ARG_NAME} PUBLIC ${ARG_LIBS})
  if(ARG_TEST_CODE)
    tt_test_code(tt_${ARG_NAME})
  elseif(TT_SANITIZE)
    tt_library_pch(tt_${ARG_NAME})
  endif()
endfunction()

# The precompiled header that every library of the program shares (cmake/lib_pch.h), compiled
# once by tt_lib_pch with the libraries' flags. The compiler refuses it for a unit whose flags
# differ (optimisation, sanitizers, a macro it was made with), which is why test code has its own.
# Only in the sanitized build, whose compile time every `make test` pays: at -O3, GCC 12 reports
# libstdc++'s own string copies (-Wstringop-overflow) when they come through a precompiled
# header, which it keeps quiet otherwise. The release build compiling without it also keeps the
# libraries' own includes honest.
function(tt_library_pch target)
  if(NOT TARGET tt_lib_pch)
    add_library(tt_lib_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/lib_pch.cc)
    target_link_libraries(tt_lib_pch PUBLIC fmt::fmt)
    target_precompile_headers(tt_lib_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/lib_pch.h)
  endif()
  target_precompile_headers(${target} REUSE_FROM tt_lib_pch)
endfunction()

# tt_test(NAME base_test SRCS error_test.cc DEPS base LIBS ...)
#   A GoogleTest executable registered with CTest; nothing when tests are off.
function(tt_test)
  if(NOT TT_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  tt_sources_missing(missing ${ARG_SRCS})
  if(TT_LENIENT AND missing)
    message(WARNING "skipping ${ARG_NAME}: sources missing")
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SRCS})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${ARG_NAME} PRIVATE tt_${dep})
  endforeach()
  tt_test_framework(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
endfunction()

# Test code (tests, test servers, harnesses) in the sanitized build: unoptimised and without
# sanitizer instrumentation of its own. The program's libraries, where the work the tests measure
# runs, keep -Og with ASan and UBSan, and the test executables link the ASan run-time, so every
# allocation, every access from library code and every leak is still checked. For test code, the
# optimiser and UBSan's checks cost about half of its compile time and ASan's instrumentation a
# quarter of the rest (store_test.cc: 23.2 s with it, 17.6 s without).
function(tt_test_code target)
  if(TT_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=address,undefined)
  endif()
endfunction()

# The test framework and the precompiled header that every test executable shares: the header
# is compiled once (tt_test_pch) instead of once per test source.
function(tt_test_framework target)
  if(NOT TARGET tt_test_pch)
    add_library(tt_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
    target_link_libraries(tt_test_pch PUBLIC GTest::gmock GTest::gtest_main fmt::fmt)
    target_precompile_headers(tt_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/test_pch.h)
    tt_test_code(tt_test_pch)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main fmt::fmt)
  target_precompile_headers(${target} REUSE_FROM tt_test_pch)
  tt_test_code(${target})
endfunction()

# tt_fuzzer(NAME fuzz_duration SRCS duration_fuzz.cc DEPS base)
function(tt_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${ARG_NAME} PRIVATE tt_${dep})
  endforeach()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TT_FUZZERS ${ARG_NAME})
endfunction()
