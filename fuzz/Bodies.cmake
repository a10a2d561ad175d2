# The fuzz bodies as a library, for the libFuzzer targets (clang) and for the regression
# test that replays stored inputs in the ordinary build. Needs only the widget-free units.
if(NOT TARGET kelvra_fuzz_bodies)
    add_library(kelvra_fuzz_bodies STATIC
        ${PROJECT_SOURCE_DIR}/fuzz/bodies/violated.cpp
        ${PROJECT_SOURCE_DIR}/fuzz/bodies/rtu.cpp
        ${PROJECT_SOURCE_DIR}/fuzz/bodies/runs.cpp
        ${PROJECT_SOURCE_DIR}/fuzz/bodies/update.cpp
        ${PROJECT_SOURCE_DIR}/fuzz/bodies/cli.cpp)
    target_include_directories(kelvra_fuzz_bodies
        PUBLIC ${PROJECT_SOURCE_DIR}/fuzz
        PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(kelvra_fuzz_bodies PUBLIC
        kelvra_link kelvra_view_core kelvra_runs_core kelvra_update_core kelvra_app_core)
    kelvra_warnings(kelvra_fuzz_bodies)
endif()
