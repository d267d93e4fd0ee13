# Real web servers on 127.0.0.1 for the picture library's network tests: an
# HTTP(S) server with hostile answers, a test CA and a MediaWiki from Debian's
# package, started from C++ through web_test_support (web/webserver.h); and
# links that break between a client and them (web/faults.h).
find_package(nlohmann_json 3 REQUIRED)
find_program(IP_TOOL ip PATHS /usr/sbin /sbin)
if(NOT IP_TOOL)
  # The link's tests fail saying so; everything else still builds.
  set(IP_TOOL ip)
endif()
add_library(web_test_support STATIC web/webserver.cpp web/faults.cpp web/serverchild.cpp e2e/child.cpp)
target_include_directories(web_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/web ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(web_test_support PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(web_test_support PRIVATE WEB_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/web"
  IP_TOOL="${IP_TOOL}")

# The servers' hostile answers are what the library's tests take them for.
add_test(NAME web_fixtures COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/web/httpserver_test.py)
set_tests_properties(web_fixtures PROPERTIES TIMEOUT 120)

# The broken links do to a real client what they claim. The link between
# namespaces and the DNS responder need root (CI runs as root): without it
# those tests fail, saying so.
add_executable(faults_test web/faults_test.cpp)
target_link_libraries(faults_test PRIVATE web_test_support test_wait GTest::gtest_main)
gtest_discover_tests(faults_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS faults TIMEOUT 180)
