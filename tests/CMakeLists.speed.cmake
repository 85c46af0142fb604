# The match index and optimal parse tests, with the generated inputs they share with bench/.
if(NOT TARGET korvane_sample_data)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/support ${CMAKE_BINARY_DIR}/tests/support)
endif()
