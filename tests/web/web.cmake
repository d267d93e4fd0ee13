# Real web servers for the picture library's network tests: an HTTP(S)
# server with hostile answers, a test CA and a MediaWiki from Debian's
# package, started from C++ through web_test_support (web/webserver.h).
find_package(nlohmann_json 3 REQUIRED)
add_library(web_test_support STATIC web/webserver.cpp e2e/child.cpp)
target_include_directories(web_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/web
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(web_test_support PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(web_test_support PRIVATE WEB_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/web")

# The servers' hostile answers are what the library's tests take them for.
add_test(NAME web_fixtures COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/web/httpserver_test.py)
set_tests_properties(web_fixtures PROPERTIES TIMEOUT 120)
