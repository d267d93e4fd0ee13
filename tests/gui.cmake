# Offscreen GUI tests, run once per screen size. The program's form runs
# against the scripted fake picture library, found first through RUNPATH.
if(NOT TARGET zibbledllz_fake)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(gui_test gui_test.cpp)
target_link_libraries(gui_test PRIVATE zibblez_app supply_testjpeg Qt6::Widgets Qt6::Test GTest::gtest)
set_target_properties(gui_test PROPERTIES PICTURE_LIBRARY zibbledllz_fake)

foreach(size 1280x1024 1920x1080)
  string(REPLACE "x" ";" wh ${size})
  list(GET wh 0 w)
  list(GET wh 1 h)
  set(config ${CMAKE_CURRENT_BINARY_DIR}/screen_${size}.json)
  file(WRITE ${config} "{\"screens\":[{\"name\":\"S\",\"x\":0,\"y\":0,\"width\":${w},\"height\":${h},\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}\n")
  add_test(NAME gui_${size} COMMAND gui_test)
  set_tests_properties(gui_${size} PROPERTIES LABELS "gui"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${config}")
endforeach()
