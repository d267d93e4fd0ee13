# Offscreen GUI tests, run once per screen set-up. The program's form runs
# against the scripted fake picture library, found first through RUNPATH.
if(NOT TARGET zibbledllz_fake)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(gui_test gui_test.cpp)
target_link_libraries(gui_test PRIVATE zibblez_app supply_testjpeg jpeg_encode Qt6::Widgets Qt6::Test GTest::gtest)
set_target_properties(gui_test PROPERTIES PICTURE_LIBRARY zibbledllz_fake)

# One offscreen screen: "name x y width height dpi [ratio]"; the first is the
# primary. A ratio of 2 stands for a Wayland output of scale 2.
function(gui_screen_json out)
  set(items "")
  foreach(screen IN LISTS ARGN)
    string(REPLACE " " ";" f "${screen}")
    list(GET f 0 name)
    list(GET f 1 x)
    list(GET f 2 y)
    list(GET f 3 w)
    list(GET f 4 h)
    list(GET f 5 dpi)
    set(dpr 1)
    list(LENGTH f fields)
    if(fields GREATER 6)
      list(GET f 6 dpr)
    endif()
    list(APPEND items "{\"name\":\"${name}\",\"x\":${x},\"y\":${y},\"width\":${w},\"height\":${h},\"logicalDpi\":${dpi},\"logicalBaseDpi\":96,\"dpr\":${dpr}}")
  endforeach()
  list(JOIN items "," joined)
  set(${out} "{\"screens\":[${joined}]}\n" PARENT_SCOPE)
endfunction()

# name; environment beyond the platform; screens. The whole suite runs at
# density 1; at other densities only what does not assume 8-pixel margins.
function(gui_run name env filter)
  gui_screen_json(json ${ARGN})
  set(config ${CMAKE_CURRENT_BINARY_DIR}/screen_${name}.json)
  file(WRITE ${config} "${json}")
  add_test(NAME gui_${name} COMMAND gui_test --gtest_filter=${filter})
  set_tests_properties(gui_${name} PROPERTIES LABELS "gui"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${config};${env}")
endfunction()

gui_run(1280x1024 "" "-SmallWindow.*" "S 0 0 1280 1024 96")
gui_run(1920x1080 "" "-SmallWindow.*" "S 0 0 1920 1080 96")
# A primary with a monitor to its right, an odd-sized one below it, one
# overlapping the right one, one without area, one across the primary's
# corner and one inside the primary.
gui_run(monitors "" "-SmallWindow.*" "A 0 0 1920 1080 96" "B 1920 0 1280 1024 96" "C 0 1080 1023 767 96"
        "D 2200 100 640 480 96" "E 4000 0 0 0 96" "F 1800 900 400 300 96" "G 100 100 300 200 96")
set(density_filter "Screen.Density*:Screen.EveryOther*:Screen.KeysOnACover*:Screen.Resized*:Screen.UrlTakes*:Density.*")
gui_run(density125 "GUI_DENSITY=1.25" ${density_filter} "S 0 0 2400 1500 120" "T 2400 0 1280 1024 120")
gui_run(density150 "GUI_DENSITY=1.5" ${density_filter} "S 0 0 2880 1800 144")
gui_run(density200 "GUI_DENSITY=2" ${density_filter} "S 0 0 3840 2160 192")
gui_run(scale2 "GUI_DENSITY=2;QT_SCALE_FACTOR=2;GUI_QT_SCALE_FACTOR=2" ${density_filter} "S 0 0 3840 2160 96" "T 3840 0 1920 1080 96")
gui_run(screenfactor2 "GUI_DENSITY=2;QT_SCREEN_SCALE_FACTORS=S=2;GUI_QT_SCREEN_SCALE_FACTORS=S=2" ${density_filter}
        "S 0 0 3840 2160 96" "T 3840 0 1920 1080 96")
# Wayland at scale 2: Qt's window coordinates are half the device pixels.
gui_run(ratio2 "GUI_DENSITY=2;GUI_DPR=2" ${density_filter} "S 0 0 1920 1080 96 2" "T 1920 0 1280 1024 96")
# Too small for a picture band, as a settings dialog's preview may be.
gui_run(small "" "SmallWindow.*" "S 0 0 640 80 96")
