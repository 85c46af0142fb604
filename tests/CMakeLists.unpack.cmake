# The fast unpacker against the reference unpacker, on packed and on broken blocks. The second
# executable builds the unpacker without its BMI2 path, so that the portable gamma decoding is
# checked on machines that have BMI2 as well; its object takes the place of the library's.
if(NOT TARGET korvane_reference_unpacker)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/reference ${CMAKE_BINARY_DIR}/tests/reference)
endif()
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()

set(korvane_unpack_test_libraries
  korvane_reference_unpacker korvane_sample_data korvane_variants lzss)
korvane_add_test(korvane_unpack_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/UnpackerDifferentialTest.cpp
  LIBRARIES ${korvane_unpack_test_libraries})
korvane_add_test(korvane_unpack_portable_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/UnpackerDifferentialTest.cpp
          ${PROJECT_SOURCE_DIR}/codec/Unpack.cpp
  LIBRARIES ${korvane_unpack_test_libraries}
  DEFINITIONS KORVANE_UNPACK_PORTABLE
  PREFIX "portable.")
