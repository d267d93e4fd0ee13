# End-to-end tests: the built program in its own display server for each
# test, against the scripted fake picture library. Xvfb for one monitor,
# driven with xdotool; Xorg with the dummy video driver for several; sway's
# headless backend for native Wayland.
if(NOT TARGET zibbledllz_fake)
  return()
endif()
find_package(X11 REQUIRED)

add_library(e2e_harness STATIC e2e/child.cpp e2e/files.cpp e2e/onscreen.cpp e2e/pictures.cpp e2e/program.cpp
  e2e/screenlayout.cpp e2e/shot.cpp e2e/unprivileged.cpp e2e/xscreen.cpp)
target_include_directories(e2e_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The X server's own saver is read through xcb's extension.
find_package(PkgConfig REQUIRED)
pkg_check_modules(E2E_XCB REQUIRED IMPORTED_TARGET xcb xcb-screensaver)
# The layout's arithmetic and the reference decoder are the program's own.
target_link_libraries(e2e_harness PUBLIC jpeg_encode test_wait GTest::gtest
  PRIVATE zibblez_logic platform_core X11::X11 X11::Xfixes X11::Xtst PkgConfig::E2E_XCB)
target_compile_definitions(e2e_harness PRIVATE FAKE_LIBRARY_DIR="$<TARGET_FILE_DIR:zibbledllz_fake>"
  XORG_DUMMY_CONF="${CMAKE_CURRENT_SOURCE_DIR}/e2e/xorg-dummy.conf")
set(e2e_tests e2e_test e2e_monitors_test e2e_host_test e2e_saver_test)

# The Wayland tests drive a virtual pointer of their own, so they need the
# Wayland client headers of `scripts/deps test`; a build for running the
# program only goes on without them.
pkg_check_modules(WAYLAND_CLIENT IMPORTED_TARGET wayland-client)
if(WAYLAND_CLIENT_FOUND)
  target_sources(e2e_harness PRIVATE e2e/sway.cpp e2e/wlpointer.cpp)
  target_link_libraries(e2e_harness PRIVATE PkgConfig::WAYLAND_CLIENT)
  list(APPEND e2e_tests e2e_wayland_test)
else()
  message(STATUS "Wayland end-to-end tests left out: no wayland-client headers")
endif()

foreach(test ${e2e_tests})
  add_executable(${test} ${test}.cpp)
  target_link_libraries(${test} PRIVATE e2e_harness GTest::gtest_main)
  target_compile_definitions(${test} PRIVATE ZIBBLEZ_SS_PROGRAM="$<TARGET_FILE:zibblez_ss>"
    ZIBBLEZ_SS_LAUNCHER="${PROJECT_BINARY_DIR}/launcher" FAKE_LIBRARY_DIR="$<TARGET_FILE_DIR:zibbledllz_fake>")
  add_dependencies(${test} zibblez_ss zibbledllz_fake)
  # One CTest test a case, so that `ctest -j` runs them side by side; each
  # brings its own display server.
  gtest_discover_tests(${test} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS e2e TIMEOUT 120)
endforeach()
