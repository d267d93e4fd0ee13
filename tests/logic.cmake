# Plain logic: no Qt, so the sanitizer builds run it too.
add_executable(logic_test logic_test.cpp)
target_link_libraries(logic_test PRIVATE zibblez_logic platform_core GTest::gtest_main)
gtest_discover_tests(logic_test PROPERTIES LABELS "asan")
