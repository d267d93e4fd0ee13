# The picture supply: the binding and the worker against a scripted fake
# library, the real library on folders made by the tests.

# The fake has the real library's file name and soname, in a folder of its
# own, so that LD_LIBRARY_PATH can put it under the real program.
add_library(zibbledllz_fake SHARED fakelib/fakezibbledllz.cpp)
target_include_directories(zibbledllz_fake
  PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fakelib ${PROJECT_SOURCE_DIR}/zibbledllz)
target_link_libraries(zibbledllz_fake PRIVATE Threads::Threads)
set_target_properties(zibbledllz_fake PROPERTIES
  OUTPUT_NAME zibbledllz
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fakelib)

add_library(supply_testjpeg STATIC supply_testjpeg.cpp)
target_include_directories(supply_testjpeg PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(supply_testjpeg PUBLIC jpeg_encode platform_core)

add_executable(supply_binding_test supply_binding_test.cpp)
target_link_libraries(supply_binding_test PRIVATE zibblez_supply supply_testjpeg GTest::gtest_main)
set_target_properties(supply_binding_test PROPERTIES PICTURE_LIBRARY zibbledllz_fake)
gtest_discover_tests(supply_binding_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)

add_executable(supply_worker_test supply_worker_test.cpp)
target_link_libraries(supply_worker_test PRIVATE zibblez_supply supply_testjpeg test_wait GTest::gtest_main)
set_target_properties(supply_worker_test PROPERTIES PICTURE_LIBRARY zibbledllz_fake)
gtest_discover_tests(supply_worker_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS tsan)

# The worker on the real library: the test counts the calls into it.
add_executable(supply_refused_test supply_refused_test.cpp)
target_link_libraries(supply_refused_test PRIVATE zibblez_supply supply_testjpeg test_wait GTest::gtest_main ${CMAKE_DL_LIBS})
set_target_properties(supply_refused_test PROPERTIES PICTURE_LIBRARY zibbledllz)
gtest_discover_tests(supply_refused_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)

# The real library's code with built-in values the tests set
# (zibbledllz_testbuild.cpp): small scan slices, a shared default folder of
# their own, and a count of the folders read. It sits beside the real library
# and opens the same web module, which takes the values of whichever library
# opened it.
add_library(zibbledllz_testbuild SHARED zibbledllz_testbuild.cpp)
target_link_libraries(zibbledllz_testbuild PRIVATE zibbledllz_code)
set_target_properties(zibbledllz_testbuild PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/zibbledllz_testbuild.map)
add_dependencies(zibbledllz_testbuild zibbledllz_web)
target_link_options(zibbledllz_testbuild
  PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/zibbledllz_testbuild.map)

# Loads the libraries itself (a fresh copy a test), so it does not link them.
add_executable(supply_library_test supply_library_test.cpp)
target_include_directories(supply_library_test PRIVATE ${PROJECT_SOURCE_DIR}/zibbledllz)
target_compile_definitions(supply_library_test PRIVATE
  ZIBBLEDLLZ_PATH="$<TARGET_FILE:zibbledllz>" ZIBBLEDLLZ_TESTBUILD_PATH="$<TARGET_FILE:zibbledllz_testbuild>")
target_link_libraries(supply_library_test PRIVATE jpeg_encode platform_core GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(supply_library_test zibbledllz zibbledllz_testbuild)
# A FIFO or device that the library wrongly opened would hang a test: end it
# long before CTest's default timeout.
gtest_discover_tests(supply_library_test DISCOVERY_MODE PRE_TEST
  TEST_FILTER "PictureLibrary.*:PictureLibraryScan.*" PROPERTIES LABELS asan TIMEOUT 120)
gtest_discover_tests(supply_library_test DISCOVERY_MODE PRE_TEST
  TEST_FILTER "PictureLibraryThreads.*" PROPERTIES LABELS tsan TIMEOUT 120)

# The library's ABI is the two functions and nothing else.
add_test(NAME supply_library_exports
  COMMAND sh -c "nm -D --defined-only \"$1\" | awk '{print $NF}' | sort | paste -sd ' '"
          sh $<TARGET_FILE:zibbledllz>)
set_tests_properties(supply_library_exports PROPERTIES
  PASS_REGULAR_EXPRESSION "^zibblezdll_free_image zibblezdll_get_random_image\n$")

add_executable(supply_fakescript_test supply_fakescript_test.cpp)
target_link_libraries(supply_fakescript_test PRIVATE zibbledllz_fake GTest::gtest_main)
gtest_discover_tests(supply_fakescript_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)
