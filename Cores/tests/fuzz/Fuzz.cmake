# libFuzzer targets of the two printf interpreters (clang only). They carry their own copy of the
# core sources, built with coverage for the fuzzer; run one by hand, for example
#   bin/fuzz_datatext -max_total_time=60 <corpus folder>
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
endif()
set(ORVA_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
add_library(CoresFuzzObjects OBJECT ${CORES_SOURCES})
target_compile_options(CoresFuzzObjects PRIVATE ${ORVA_FUZZ_FLAGS})
target_link_libraries(CoresFuzzObjects PUBLIC Threads::Threads SQLite::SQLite3)

foreach(name datatext convert jetframe)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp)
    target_compile_options(fuzz_${name} PRIVATE ${ORVA_FUZZ_FLAGS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${name} PRIVATE CoresFuzzObjects Platform CoresLogging
                          Threads::Threads ${CMAKE_DL_LIBS})
endforeach()
