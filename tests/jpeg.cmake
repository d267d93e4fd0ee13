# The JPEG picture: decoding checked against djpeg on pictures the tests make,
# and (with ZIBBLEZ_FUZZ) a libFuzzer target over load and first draw.

add_library(jpeg_encode STATIC jpeg_encode.cpp)
target_include_directories(jpeg_encode PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(jpeg_encode PUBLIC JPEG::JPEG)

add_executable(jpeg_test jpeg_test.cpp)
target_link_libraries(jpeg_test PRIVATE platform_core jpeg_encode GTest::gtest_main)
# Big progressive pictures are decoded by two threads: ThreadSanitizer runs
# these too.
gtest_discover_tests(jpeg_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "asan;tsan")

if(ZIBBLEZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZIBBLEZ_FUZZ needs clang (libFuzzer): CC=clang CXX=clang++")
  endif()
  # The picture's sources are compiled into the target itself so that they
  # carry libFuzzer's coverage and the sanitizers; platform_core does not.
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  set(platform ${PROJECT_SOURCE_DIR}/platform)
  add_executable(fuzz_jpeg fuzz_jpeg.cpp
    ${platform}/jpeg.cpp ${platform}/jpeg_decode.cpp ${platform}/jpeg_linemap.cpp ${platform}/exif.cpp
    ${platform}/jpeg_guard.cpp ${platform}/jpeg_memory.cpp ${platform}/jpeg_parallel.cpp ${platform}/jpeg_scans.cpp
    ${platform}/exception.cpp
    ${platform}/memstream.cpp ${platform}/pages.cpp)
  target_include_directories(fuzz_jpeg PRIVATE ${platform})
  target_compile_options(fuzz_jpeg PRIVATE ${fuzz_flags})
  target_link_options(fuzz_jpeg PRIVATE ${fuzz_flags})
  target_link_libraries(fuzz_jpeg PRIVATE JPEG::JPEG Threads::Threads)

  add_executable(fuzz_seeds fuzz_seeds.cpp)
  target_link_libraries(fuzz_seeds PRIVATE jpeg_encode)

  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  file(MAKE_DIRECTORY ${fuzz_dir}/corpus ${fuzz_dir}/artifacts)
  add_test(NAME fuzz_jpeg_seeds COMMAND fuzz_seeds ${fuzz_dir}/seeds)
  add_test(NAME fuzz_jpeg
    COMMAND fuzz_jpeg -max_total_time=60 -timeout=1 -rss_limit_mb=2048 -detect_leaks=1
            -print_final_stats=1 -artifact_prefix=${fuzz_dir}/artifacts/
            -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg.dict
            ${fuzz_dir}/corpus ${fuzz_dir}/seeds)
  set_tests_properties(fuzz_jpeg_seeds PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_seeds)
  set_tests_properties(fuzz_jpeg PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_seeds TIMEOUT 300)
endif()
