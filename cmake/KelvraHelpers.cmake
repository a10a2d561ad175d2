# Warnings for our own code only; third-party headers come in as system headers.
function(kelvra_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# kelvra_library(name SOURCES ... LIBS ...): one static library per source folder.
function(kelvra_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    kelvra_warnings(${name})
endfunction()

# kelvra_test(name SOURCES ... LIBS ... [ENV ...]): one Qt Test executable, registered with
# CTest. Widgets run offscreen; the working folder is the build folder of the test.
function(kelvra_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    kelvra_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(env "QT_QPA_PLATFORM=offscreen" "KELVRA_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
    if(TARGET kelvra-sim)
        list(APPEND env "KELVRA_SIM=$<TARGET_FILE:kelvra-sim>")
        add_dependencies(${name} kelvra-sim)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env};${ARG_ENV}")
endfunction()
