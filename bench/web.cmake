# Web source figures (bench/run-web.sh): the first picture offline from the
# cache, memory while a big picture downloads, calls a second from the cache.
add_executable(web_bench EXCLUDE_FROM_ALL web_bench.cpp)
target_link_libraries(web_bench PRIVATE zibbledllz jpeg_encode)
add_dependencies(bench web_bench)
