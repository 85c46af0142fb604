# The fast unpacker against the reference unpacker, on packed and on broken blocks. The second
# executable builds the unpacker without its BMI2 path, so that the portable gamma decoding is
# checked on machines that have BMI2 as well; its object takes the place of the library's.
if(NOT TARGET korvane_reference_unpacker)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/reference ${CMAKE_BINARY_DIR}/tests/reference)
endif()
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()

add_executable(korvane_unpack_tests ${CMAKE_CURRENT_LIST_DIR}/codec/UnpackerDifferentialTest.cpp)
target_link_libraries(korvane_unpack_tests PRIVATE
  korvane_reference_unpacker korvane_sample_data lzss GTest::gtest_main korvane_warnings)
gtest_discover_tests(korvane_unpack_tests DISCOVERY_MODE PRE_TEST)

add_executable(korvane_unpack_portable_tests
  ${CMAKE_CURRENT_LIST_DIR}/codec/UnpackerDifferentialTest.cpp
  ${PROJECT_SOURCE_DIR}/codec/Decompress.cpp
)
target_compile_definitions(korvane_unpack_portable_tests PRIVATE KORVANE_UNPACK_PORTABLE)
target_link_libraries(korvane_unpack_portable_tests PRIVATE
  korvane_reference_unpacker korvane_sample_data lzss GTest::gtest_main korvane_warnings)
gtest_discover_tests(korvane_unpack_portable_tests TEST_PREFIX "portable." DISCOVERY_MODE PRE_TEST)
