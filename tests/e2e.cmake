# End-to-end tests: the built program in its own Xvfb for each test, driven
# with xdotool, against the scripted fake picture library.
if(NOT TARGET zibbledllz_fake)
  return()
endif()
find_package(X11 REQUIRED)

add_executable(e2e_test e2e_test.cpp e2e/child.cpp e2e/xscreen.cpp e2e/pictures.cpp)
target_include_directories(e2e_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(e2e_test PRIVATE zibblez_logic jpeg_encode X11::X11 X11::Xfixes GTest::gtest_main)
target_compile_definitions(e2e_test PRIVATE
  ZIBBLEZ_SS_PROGRAM="$<TARGET_FILE:zibblez_ss>"
  FAKE_LIBRARY_DIR="$<TARGET_FILE_DIR:zibbledllz_fake>")
add_dependencies(e2e_test zibblez_ss zibbledllz_fake)
# One CTest test a case, so that `ctest -j` runs them side by side; each
# brings its own X server.
gtest_discover_tests(e2e_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS e2e TIMEOUT 120)
