# Helpers shared by every deliverable's CMakeLists.

# orva_add_gtest(<name> SOURCES ... LIBS ...): one GoogleTest executable, registered with ctest.
# Tests get a fresh ORVA_HOME per run through the fixture in the test itself.
function(orva_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                          Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120 ENVIRONMENT "${ORVA_TEST_ENV}")
endfunction()
