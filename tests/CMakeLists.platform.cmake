# Tests of the platform layer, the file commands and the korvane command line.

korvane_add_test(platform_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/NumberTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform/StreamsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform/TextTest.cpp
  LIBRARIES platform)

korvane_add_test(commands_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/commands/FileCommandsTest.cpp
  LIBRARIES commands korvane_variants korvane_sample_data)

# Runs the built korvane binary end to end.
korvane_add_test(cli_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/KorvaneTest.cpp
  DEFINITIONS KORVANE_EXECUTABLE="$<TARGET_FILE:korvane>" KORVANE_VERSION="${PROJECT_VERSION}"
  LIBRARIES korvane_sample_data)
add_dependencies(cli_tests korvane)
