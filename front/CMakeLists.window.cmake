# The window, korvane-codec: TForm1 from its design file over the file commands.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(korvane_window STATIC Main.h Main.cpp Main.ui)
set_target_properties(korvane_window PROPERTIES AUTOMOC ON AUTOUIC ON)
# The generated ui_Main.h is public too: tests reach the controls through it.
target_include_directories(korvane_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                                                 ${CMAKE_CURRENT_BINARY_DIR}/korvane_window_autogen/include)
target_link_libraries(korvane_window PUBLIC commands platform Qt6::Widgets PRIVATE korvane_warnings)

add_executable(korvane-codec main.cpp)
target_link_libraries(korvane-codec PRIVATE korvane_window korvane_warnings)
