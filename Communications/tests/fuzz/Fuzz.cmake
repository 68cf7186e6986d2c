# libFuzzer target of the packed trace-stream decoder (clang only). It carries its own copy of the
# decoder, built with coverage for the fuzzer; run it by hand, for example
#   bin/fuzz_packed -max_total_time=60 <corpus folder>
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
endif()
set(ORVA_PACKED_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
add_executable(fuzz_packed ${CMAKE_CURRENT_LIST_DIR}/fuzz_packed.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/PackedDecoder.cpp)
target_compile_options(fuzz_packed PRIVATE ${ORVA_PACKED_FUZZ_FLAGS})
target_link_options(fuzz_packed PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_packed PRIVATE CoresLogging Platform Threads::Threads ${CMAKE_DL_LIBS})
