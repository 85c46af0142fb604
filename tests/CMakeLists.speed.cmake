# The match index and optimal parse tests, with the generated inputs and the scan-driven reference
# packer they share with bench/.
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()

add_executable(korvane_parse_tests
  ${CMAKE_CURRENT_LIST_DIR}/codec/MatchIndexTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec/OptimalParseTest.cpp
)
target_link_libraries(korvane_parse_tests PRIVATE
  lzss korvane_sample_data korvane_scan_packer GTest::gtest_main korvane_warnings)
gtest_discover_tests(korvane_parse_tests DISCOVERY_MODE PRE_TEST)
