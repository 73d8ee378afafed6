# The Qt main window over the service core, and the program itself.
add_library(fw_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MainWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Logo.cpp
)
set_target_properties(fw_gui PROPERTIES AUTOMOC ON)
target_include_directories(fw_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(fw_gui PUBLIC fw_core fw_windows Qt6::Widgets)

add_executable(fwservice ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(fwservice PRIVATE fw_gui)

# Draws the README's screenshots by driving the real window against the
# simulator (scripts/screenshots); not part of the default build.
add_executable(fwservice-screenshots EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/scripts/ScreenshotTool.cpp)
set_target_properties(fwservice-screenshots PROPERTIES AUTOMOC ON)
target_link_libraries(fwservice-screenshots PRIVATE fw_gui fw_sim)
