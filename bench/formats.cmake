# The decoder helper's figures (bench/run-formats.sh): its reference decode
# to PPM over the same libraries, for cjpeg.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_DECODERS REQUIRED IMPORTED_TARGET libheif libwebp spng)
add_executable(decode_ppm EXCLUDE_FROM_ALL decode_ppm.cpp)
target_link_libraries(decode_ppm PRIVATE PkgConfig::BENCH_DECODERS)
add_dependencies(bench decode_ppm zibbledllz_decode make_heif)
