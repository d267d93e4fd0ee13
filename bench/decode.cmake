# First-draw decode time against djpeg; run by bench/run-decode.sh.
add_executable(decode_bench EXCLUDE_FROM_ALL decode_bench.cpp)
target_link_libraries(decode_bench PRIVATE platform_core jpeg_encode)
add_dependencies(bench decode_bench)
