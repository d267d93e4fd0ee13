# GUI figures (bench/run-gui.sh, bench/run-folders.sh): paint time, how long
# the UI thread runs without looking at its input, memory, and the programs
# watched from outside (launch to screen, key to exit, the counter), next to
# the idle loop the program's CPU is compared with.
# They need the X11, XTest and GLib headers of `scripts/deps test`; a build
# for running the program only goes on without them.
find_package(X11)
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(GLIB IMPORTED_TARGET glib-2.0)
endif()
if(NOT X11_FOUND OR NOT X11_Xtst_FOUND OR NOT GLIB_FOUND)
  message(STATUS "GUI benchmarks left out: no X11, XTest or GLib headers")
  return()
endif()

add_executable(gui_bench EXCLUDE_FROM_ALL gui_bench.cpp)
target_link_libraries(gui_bench PRIVATE zibblez_app supply_testjpeg Qt6::Widgets PkgConfig::GLIB)
set_target_properties(gui_bench PROPERTIES PICTURE_LIBRARY zibbledllz)

# Qt only, nothing of the program: the baseline.
add_executable(gui_idle_bench EXCLUDE_FROM_ALL gui_idle_bench.cpp)
target_link_libraries(gui_idle_bench PRIVATE Qt6::Widgets)

add_executable(gui_probe EXCLUDE_FROM_ALL gui_probe.cpp)
target_link_libraries(gui_probe PRIVATE X11::X11 X11::Xtst)

add_dependencies(bench gui_bench gui_idle_bench gui_probe)
