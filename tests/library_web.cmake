# The picture library's web sources: its readers on texts, and the whole
# library against servers the tests start on 127.0.0.1.

# The readers, linked in directly (the library exports only its two
# functions).
add_executable(web_parsers_test web_parsers_test.cpp ${PROJECT_SOURCE_DIR}/zibbledllz/builtin.cpp)
target_compile_definitions(web_parsers_test PRIVATE FEED_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/feeds")
target_link_libraries(web_parsers_test PRIVATE zibbledllz_code zibbledllz_web_code GTest::gtest_main)
gtest_discover_tests(web_parsers_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)

# The cache, on folders the test makes.
add_executable(web_cache_test web_cache_test.cpp ${PROJECT_SOURCE_DIR}/zibbledllz/builtin.cpp)
target_link_libraries(web_cache_test PRIVATE zibbledllz_web_code GTest::gtest_main)
gtest_discover_tests(web_cache_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)

# A source's state: files an earlier version wrote (tests/sourcestate), and
# the rules for one the library cannot take.
add_executable(web_state_test web_state_test.cpp ${PROJECT_SOURCE_DIR}/zibbledllz/builtin.cpp)
target_compile_definitions(web_state_test PRIVATE SOURCE_STATE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/sourcestate")
target_link_libraries(web_state_test PRIVATE zibbledllz_web_code GTest::gtest_main)
gtest_discover_tests(web_state_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)

# The HTTP client against the tests' server, with the test copy's limits.
add_executable(web_net_test web_net_test.cpp zibbledllz_testbuild.cpp)
target_compile_definitions(web_net_test PRIVATE
  ZIBBLEDLLZ_PATH="$<TARGET_FILE:zibbledllz>" ZIBBLEDLLZ_TESTBUILD_PATH="$<TARGET_FILE:zibbledllz_testbuild>")
target_link_libraries(web_net_test PRIVATE zibbledllz_web_code web_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
gtest_discover_tests(web_net_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan TIMEOUT 300)

# The whole library, the test copy, against the servers of tests/web; and
# the library in processes of its own (library_getter), for the tests that
# kill one or run several at once, and one that unloads it on a cue
# (library_unloader). The hostile servers' table also runs under
# the sanitizers; the MediaWiki, which takes seconds to set up, once.
foreach(helper library_getter library_unloader)
  add_executable(${helper} ${helper}.cpp)
  target_include_directories(${helper} PRIVATE ${PROJECT_SOURCE_DIR}/zibbledllz)
  target_link_libraries(${helper} PRIVATE ${CMAKE_DL_LIBS})
endforeach()

# The sources command with the test copy's values (limits, clock).
add_executable(zibblez_ss_sources_testbuild zibbledllz_testbuild.cpp)
target_link_libraries(zibblez_ss_sources_testbuild PRIVATE zibblez_sources_code zibbledllz_web_code)

add_executable(supply_web_test supply_web_test.cpp)
target_include_directories(supply_web_test PRIVATE ${PROJECT_SOURCE_DIR}/zibbledllz)
target_compile_definitions(supply_web_test PRIVATE
  ZIBBLEDLLZ_PATH="$<TARGET_FILE:zibbledllz>" ZIBBLEDLLZ_TESTBUILD_PATH="$<TARGET_FILE:zibbledllz_testbuild>"
  ZIBBLEDLLZ_WEB_MODULE_PATH="$<TARGET_FILE:zibbledllz_web>" LIBRARY_GETTER_PATH="$<TARGET_FILE:library_getter>"
  LIBRARY_UNLOADER_PATH="$<TARGET_FILE:library_unloader>" PICTURES_DIR="${CMAKE_CURRENT_BINARY_DIR}/format-pictures"
  SOURCES_COMMAND_PATH="$<TARGET_FILE:zibblez_ss_sources_testbuild>")
target_link_libraries(supply_web_test
  PRIVATE web_test_support jpeg_encode test_wait nlohmann_json::nlohmann_json GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(supply_web_test zibbledllz zibbledllz_testbuild library_getter library_unloader
  zibblez_ss_sources_testbuild)
# The tests that run the download thread hardest (unloading it, two copies
# at once, hostile servers) run under ThreadSanitizer too.
set(thread_tests "WebModule.*:WebCache.ShowsSharingTheCacheDoNotTrailEachOther:WebSources.HostileServers*:WebSources.Nothing*")
gtest_discover_tests(supply_web_test DISCOVERY_MODE PRE_TEST TEST_FILTER "-*Wiki*:${thread_tests}"
  PROPERTIES LABELS asan TIMEOUT 300)
gtest_discover_tests(supply_web_test DISCOVERY_MODE PRE_TEST TEST_FILTER "${thread_tests}"
  PROPERTIES LABELS "asan;tsan" TIMEOUT 300)
# The wiki's files include other formats than JPEG (formats.cmake's pictures).
gtest_discover_tests(supply_web_test DISCOVERY_MODE PRE_TEST TEST_FILTER "*Wiki*"
  PROPERTIES FIXTURES_REQUIRED format_pictures TIMEOUT 300)

# The library against links that break (web/faults.h), a table of faults
# timed against the link up: alone, so that other tests' load does not pass
# for a wait. Its link and resolver rows need root.
add_executable(supply_faults_test supply_faults_test.cpp)
target_include_directories(supply_faults_test PRIVATE ${PROJECT_SOURCE_DIR}/zibbledllz)
target_compile_definitions(supply_faults_test PRIVATE
  ZIBBLEDLLZ_PATH="$<TARGET_FILE:zibbledllz>" ZIBBLEDLLZ_TESTBUILD_PATH="$<TARGET_FILE:zibbledllz_testbuild>")
target_link_libraries(supply_faults_test
  PRIVATE web_test_support jpeg_encode test_wait nlohmann_json::nlohmann_json GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(supply_faults_test zibbledllz_testbuild zibbledllz_web)
gtest_discover_tests(supply_faults_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS faults RUN_SERIAL TRUE TIMEOUT 600)

if(ZIBBLEZ_FUZZ)
  # libFuzzer targets for the readers of what comes from outside: the feed,
  # page and API readers and the look at a local file's beginning. Their
  # sources are compiled in so that they carry coverage and the sanitizers.
  # Each runs for a time that keeps scripts/test well inside CI's budget;
  # the header check shares the JPEG target's seed pictures.
  set(library ${PROJECT_SOURCE_DIR}/zibbledllz)
  set(readers_html ${library}/web/htmlpage.cpp ${library}/web/charset.cpp ${library}/web/libxml.cpp
      ${library}/web/picturechoice.cpp ${library}/asciitext.cpp ${library}/jpegname.cpp ${library}/photoformat.cpp
      ${library}/web/weburl.cpp)
  set(readers_feed ${library}/web/feed.cpp ${readers_html})
  set(readers_page ${readers_html})
  set(readers_wikiapi ${library}/web/wikiapi.cpp ${library}/web/picturechoice.cpp ${library}/asciitext.cpp
      ${library}/jpegname.cpp ${library}/photoformat.cpp ${library}/web/weburl.cpp)
  set(readers_jpegpeek ${library}/jpegpeek.cpp)
  set(seconds_feed 45)
  set(seconds_page 45)
  set(seconds_wikiapi 30)
  set(seconds_jpegpeek 30)
  foreach(reader feed page wikiapi jpegpeek)
    add_executable(fuzz_${reader} fuzz_${reader}.cpp ${readers_${reader}})
    target_include_directories(fuzz_${reader} PRIVATE ${library} ${library}/web ${PROJECT_SOURCE_DIR}/platform)
    target_compile_options(fuzz_${reader} PRIVATE ${fuzz_flags})
    target_link_options(fuzz_${reader} PRIVATE ${fuzz_flags})
    target_link_libraries(fuzz_${reader} PRIVATE CURL::libcurl LibXml2::LibXml2 nlohmann_json::nlohmann_json)
    file(MAKE_DIRECTORY ${fuzz_dir}/corpus_${reader})
    if(reader STREQUAL jpegpeek)
      set(inputs ${fuzz_dir}/seeds -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg.dict)
    else()
      set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_texts/${reader} -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz_${reader}.dict)
    endif()
    add_test(NAME fuzz_${reader}
      COMMAND fuzz_${reader} -max_total_time=${seconds_${reader}} -timeout=2 -rss_limit_mb=2048 -detect_leaks=1
              -max_len=65536 -print_final_stats=1 -artifact_prefix=${fuzz_dir}/artifacts/${reader}-
              ${fuzz_dir}/corpus_${reader} ${inputs})
    set_tests_properties(fuzz_${reader} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
  set_tests_properties(fuzz_jpegpeek PROPERTIES FIXTURES_REQUIRED fuzz_seeds)
endif()
