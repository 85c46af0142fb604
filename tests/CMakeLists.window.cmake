# The window's tests: QTest, on the offscreen platform so they need no display, at each scale the
# window is used at; and once on a real X server (Xvfb) at scale 2 on an 800x600 screen, smaller
# than the window's designed place.
if(KORVANE_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(window_tests window/WindowTest.cpp)
  set_target_properties(window_tests PROPERTIES AUTOMOC ON)
  target_link_libraries(window_tests PRIVATE korvane_window Qt6::Test korvane_warnings)
  foreach(scale 1 1.5 2)
    add_test(NAME window_tests_scale_${scale} COMMAND window_tests)
    set_tests_properties(window_tests_scale_${scale} PROPERTIES
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=${scale}")
  endforeach()
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME window_tests_x11_scale_2
           COMMAND ${XVFB_RUN} -a -s "-screen 0 800x600x24" $<TARGET_FILE:window_tests>)
  set_tests_properties(window_tests_x11_scale_2 PROPERTIES ENVIRONMENT
                       "QT_QPA_PLATFORM=xcb;QT_SCALE_FACTOR=2;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/window/lsan.supp")
endif()
