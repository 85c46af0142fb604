# Tests of block inspection, the image commands (scan, insert, verified pack) and the korvane
# subcommands built on them.
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()

add_executable(inspect_tests
  ${CMAKE_CURRENT_LIST_DIR}/codec/InspectTest.cpp
)
target_link_libraries(inspect_tests PRIVATE lzss korvane_sample_data korvane_warnings GTest::gtest_main)
gtest_discover_tests(inspect_tests DISCOVERY_MODE PRE_TEST)

add_executable(image_commands_tests
  ${CMAKE_CURRENT_LIST_DIR}/front/ImageCommandsTest.cpp
)
target_include_directories(image_commands_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform)
target_link_libraries(image_commands_tests PRIVATE
  image_commands korvane_sample_data korvane_warnings GTest::gtest_main)
gtest_discover_tests(image_commands_tests DISCOVERY_MODE PRE_TEST)

# Runs the built korvane binary's info, scan, insert and pack --verify end to end.
find_package(nlohmann_json CONFIG REQUIRED)
add_executable(image_cli_tests
  ${CMAKE_CURRENT_LIST_DIR}/cli/ImageSubcommandsTest.cpp
)
target_include_directories(image_cli_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform)
target_compile_definitions(image_cli_tests PRIVATE KORVANE_EXECUTABLE="$<TARGET_FILE:korvane>")
add_dependencies(image_cli_tests korvane)
target_link_libraries(image_cli_tests PRIVATE
  lzss korvane_sample_data nlohmann_json::nlohmann_json korvane_warnings GTest::gtest_main)
gtest_discover_tests(image_cli_tests DISCOVERY_MODE PRE_TEST)
