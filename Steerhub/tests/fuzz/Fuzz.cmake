# libFuzzer target of the command engine's scanner, parser and option rules (clang only). It
# carries its own copy of them, built with coverage for the fuzzer; run it by hand, for example
#   bin/fuzz_commands -max_total_time=300 <corpus folder>
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
endif()
set(ORVA_COMMANDS_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
add_executable(fuzz_commands ${CMAKE_CURRENT_LIST_DIR}/fuzz_commands.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/CommandScanner.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/CommandParser.cpp)
target_compile_options(fuzz_commands PRIVATE ${ORVA_COMMANDS_FUZZ_FLAGS})
target_link_options(fuzz_commands PRIVATE -fsanitize=fuzzer,address,undefined)
if(TARGET CoresFuzzObjects) # the core built with coverage too, for the path rules
    target_link_libraries(fuzz_commands PRIVATE CoresFuzzObjects Platform)
else()
    target_link_libraries(fuzz_commands PRIVATE Cores)
endif()
target_link_libraries(fuzz_commands PRIVATE CoresLogging PkgConfig::JSONCPP Threads::Threads
                      ${CMAKE_DL_LIBS})
