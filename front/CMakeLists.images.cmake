# The image commands behind korvane's info, scan, insert and pack --verify: plain C++ over the
# codec and the platform layer, shared by the command line, the tests and the benchmarks.
find_package(Threads REQUIRED)

add_library(image_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/ImageCommands.cpp)
target_include_directories(image_commands PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(image_commands PUBLIC commands lzss platform PRIVATE command_sentences Threads::Threads korvane_warnings)
