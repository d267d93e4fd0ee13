# The picture library on every other photo format: the decoder helper through
# the test copy of the library, on pictures each format's own tools make
# before the tests (formats/make-pictures.sh, a CTest fixture).
find_package(PkgConfig REQUIRED)
pkg_check_modules(FORMAT_MAKERS REQUIRED IMPORTED_TARGET libheif libtiff-4)
add_executable(make_heif formats/make_heif.cpp)
target_link_libraries(make_heif PRIVATE PkgConfig::FORMAT_MAKERS)
add_executable(make_dng formats/make_dng.cpp)
target_link_libraries(make_dng PRIVATE PkgConfig::FORMAT_MAKERS)

# The helper built to crash, or to hang, once it is locked down.
foreach(fault crash hang)
  string(TOUPPER ${fault} FAULT)
  add_executable(zibbledllz_decode_${fault} ${PROJECT_SOURCE_DIR}/zibbledllz/decoder/main.cpp)
  target_link_libraries(zibbledllz_decode_${fault} PRIVATE zibbledllz_decoder_code)
  target_compile_definitions(zibbledllz_decode_${fault} PRIVATE ZIBBLEZ_DECODER_FAULT_${FAULT})
endforeach()

# The HEIF boxes the helper reads itself, on files built box by box.
add_executable(decoder_boxes_test decoder_boxes_test.cpp)
target_link_libraries(decoder_boxes_test PRIVATE zibbledllz_decoder_code GTest::gtest_main)
gtest_discover_tests(decoder_boxes_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS asan)

set(format_pictures ${CMAKE_CURRENT_BINARY_DIR}/format-pictures)
add_test(NAME format_pictures
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/formats/make-pictures.sh ${format_pictures}
          $<TARGET_FILE:make_heif> $<TARGET_FILE:make_dng>)
# x265 keeps a block of its own to the end: the pictures' makers are no code
# of ours.
set_tests_properties(format_pictures PROPERTIES LABELS asan FIXTURES_SETUP format_pictures
  ENVIRONMENT ASAN_OPTIONS=detect_leaks=0)

add_executable(supply_formats_test supply_formats_test.cpp)
target_include_directories(supply_formats_test PRIVATE ${PROJECT_SOURCE_DIR}/zibbledllz)
target_compile_definitions(supply_formats_test PRIVATE
  ZIBBLEDLLZ_PATH="$<TARGET_FILE:zibbledllz>" ZIBBLEDLLZ_TESTBUILD_PATH="$<TARGET_FILE:zibbledllz_testbuild>"
  ZIBBLEDLLZ_DECODER_PATH="$<TARGET_FILE:zibbledllz_decode>" LIBRARY_GETTER_PATH="$<TARGET_FILE:library_getter>"
  DECODER_CRASH_PATH="$<TARGET_FILE:zibbledllz_decode_crash>" DECODER_HANG_PATH="$<TARGET_FILE:zibbledllz_decode_hang>"
  PICTURES_DIR="${format_pictures}")
target_link_libraries(supply_formats_test PRIVATE platform_core web_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(supply_formats_test zibbledllz zibbledllz_testbuild zibbledllz_decode library_getter make_heif make_dng
  zibbledllz_decode_crash zibbledllz_decode_hang)
gtest_discover_tests(supply_formats_test DISCOVERY_MODE PRE_TEST TEST_FILTER "PictureFormats.*"
  PROPERTIES LABELS asan FIXTURES_REQUIRED format_pictures TIMEOUT 300)
# Limits and the filter as they are in the package: not under the sanitizers,
# which run without a memory limit.
gtest_discover_tests(supply_formats_test DISCOVERY_MODE PRE_TEST TEST_FILTER "PictureFormatsSandbox.*"
  PROPERTIES FIXTURES_REQUIRED format_pictures TIMEOUT 300)

if(ZIBBLEZ_FUZZ)
  # The helper's own code, compiled in for libFuzzer's coverage and the
  # sanitizers; the format libraries are not called.
  set(decoder ${PROJECT_SOURCE_DIR}/zibbledllz/decoder)
  add_executable(fuzz_decoder fuzz_decoder.cpp ${decoder}/bounds.cpp ${decoder}/exiforientation.cpp
    ${decoder}/heifboxes.cpp ${decoder}/jpegwrite.cpp ${PROJECT_SOURCE_DIR}/zibbledllz/photoformat.cpp
    ${PROJECT_SOURCE_DIR}/zibbledllz/asciitext.cpp ${PROJECT_SOURCE_DIR}/zibbledllz/jpegname.cpp)
  target_include_directories(fuzz_decoder PRIVATE ${decoder} ${PROJECT_SOURCE_DIR}/zibbledllz ${PROJECT_SOURCE_DIR}/platform)
  target_compile_options(fuzz_decoder PRIVATE ${fuzz_flags})
  target_link_options(fuzz_decoder PRIVATE ${fuzz_flags})
  target_link_libraries(fuzz_decoder PRIVATE JPEG::JPEG)
  file(MAKE_DIRECTORY ${fuzz_dir}/corpus_decoder)
  add_test(NAME fuzz_decoder
    COMMAND fuzz_decoder -max_total_time=30 -timeout=2 -rss_limit_mb=2048 -detect_leaks=1 -max_len=65536
            -print_final_stats=1 -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz_decoder.dict
            -artifact_prefix=${fuzz_dir}/artifacts/decoder- ${fuzz_dir}/corpus_decoder)
  set_tests_properties(fuzz_decoder PROPERTIES LABELS fuzz TIMEOUT 300)
endif()
