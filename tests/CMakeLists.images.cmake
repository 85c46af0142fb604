# Tests of block inspection, the image commands (scan, insert, verified pack) and the korvane
# subcommands built on them.
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()

korvane_add_test(inspect_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/InspectTest.cpp
  LIBRARIES lzss korvane_sample_data korvane_variants)

korvane_add_test(image_commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/ImageCommandsTest.cpp
  LIBRARIES commands korvane_sample_data korvane_variants)

# Runs the built korvane binary's info, scan, insert, pack --verify, extract and rebuild end
# to end.
find_package(nlohmann_json CONFIG REQUIRED)
korvane_add_test(image_cli_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/ImageSubcommandsTest.cpp
  DEFINITIONS KORVANE_EXECUTABLE="$<TARGET_FILE:korvane>"
  LIBRARIES lzss korvane_sample_data korvane_variants nlohmann_json::nlohmann_json)
add_dependencies(image_cli_tests korvane)
