# libFuzzer target of the trace viewer's page reader (clang only), over the core's fuzz objects;
# run by hand, for example  bin/fuzz_pagereader -max_total_time=60 <corpus folder>
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT TARGET CoresFuzzObjects)
    return()
endif()
set(TRACELENS_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
add_executable(fuzz_pagereader ${CMAKE_CURRENT_LIST_DIR}/fuzz_pagereader.cpp
               ${TRACELENS_CORE_SOURCES})
target_compile_options(fuzz_pagereader PRIVATE ${TRACELENS_FUZZ_FLAGS})
target_compile_definitions(fuzz_pagereader PRIVATE QT_NO_KEYWORDS)
target_link_options(fuzz_pagereader PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_pagereader PRIVATE CoresFuzzObjects Platform CoresLogging CoresUi
                      Qt6::Core Threads::Threads ${CMAKE_DL_LIBS})
