# The worker's decode at the drawn size against libjpeg's plain decode to the
# same pixels; run by bench/run-decode.sh.
add_executable(decode_bench EXCLUDE_FROM_ALL decode_bench.cpp)
target_link_libraries(decode_bench PRIVATE platform_core zibblez_logic jpeg_encode)
add_dependencies(bench decode_bench)
