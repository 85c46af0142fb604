# korvane's info, scan and insert, over the image commands; their reports as JSON with nlohmann-json.
find_package(nlohmann_json CONFIG REQUIRED)

target_sources(korvane PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ImageArguments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InfoCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScanCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InsertCommand.cpp
)
target_link_libraries(korvane PRIVATE image_commands nlohmann_json::nlohmann_json)
