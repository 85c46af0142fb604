# The window's tests: QTest, on the offscreen platform so they need no display.
if(KORVANE_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(window_tests window/WindowTest.cpp)
  set_target_properties(window_tests PROPERTIES AUTOMOC ON)
  target_link_libraries(window_tests PRIVATE korvane_window Qt6::Test korvane_warnings)
  add_test(NAME window_tests COMMAND window_tests)
  set_tests_properties(window_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
