# The picture library's web sources: its readers on texts, and the whole
# library against servers the tests start on 127.0.0.1.

# The readers, linked in directly (the library exports only its two
# functions).
add_executable(web_parsers_test web_parsers_test.cpp ${PROJECT_SOURCE_DIR}/zibbledllz/builtin.cpp)
target_link_libraries(web_parsers_test PRIVATE zibbledllz_code GTest::gtest_main)
gtest_discover_tests(web_parsers_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)
