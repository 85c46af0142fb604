# Tests of the whole-image round trip: the manifest, extract and rebuild.
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()

add_executable(round_trip_tests
  ${CMAKE_CURRENT_LIST_DIR}/commands/ManifestTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/RoundTripTest.cpp
)
target_link_libraries(round_trip_tests PRIVATE
  commands korvane_sample_data korvane_warnings GTest::gtest_main)
gtest_discover_tests(round_trip_tests DISCOVERY_MODE PRE_TEST)
