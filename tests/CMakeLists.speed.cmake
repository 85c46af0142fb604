# The match index and optimal parse tests, with the generated inputs and the scan-driven reference
# packer they share with bench/.
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()

korvane_add_test(korvane_parse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/MatchIndexTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/codec/OptimalParseTest.cpp
  LIBRARIES lzss korvane_sample_data korvane_scan_packer korvane_variants)
