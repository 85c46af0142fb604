# Tests of the platform layer, the file commands and the korvane command line.

add_executable(platform_tests
  ${CMAKE_CURRENT_LIST_DIR}/platform/NumberTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/StreamsTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform/TextTest.cpp
)
target_include_directories(platform_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform)
target_link_libraries(platform_tests PRIVATE platform korvane_warnings GTest::gtest_main)
gtest_discover_tests(platform_tests DISCOVERY_MODE PRE_TEST)

add_executable(commands_tests
  ${CMAKE_CURRENT_LIST_DIR}/front/CommandsTest.cpp
)
target_include_directories(commands_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform)
target_link_libraries(commands_tests PRIVATE commands korvane_sample_data korvane_warnings GTest::gtest_main)
gtest_discover_tests(commands_tests DISCOVERY_MODE PRE_TEST)

# Runs the built korvane binary end to end.
add_executable(cli_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli/KorvaneTest.cpp
)
target_include_directories(cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform)
target_compile_definitions(cli_tests PRIVATE KORVANE_EXECUTABLE="$<TARGET_FILE:korvane>"
                                             KORVANE_VERSION="${PROJECT_VERSION}")
add_dependencies(cli_tests korvane)
target_link_libraries(cli_tests PRIVATE korvane_sample_data korvane_warnings GTest::gtest_main)
gtest_discover_tests(cli_tests DISCOVERY_MODE PRE_TEST)
