# Picture supply figures (bench/run-supply.sh): fetch rate through the real
# library and the worker's time to a ready picture; the cost of a refused
# picture's re-read and the pictures themselves (bench/run-refused.sh).
add_executable(supply_bench EXCLUDE_FROM_ALL supply_bench.cpp)
target_link_libraries(supply_bench PRIVATE zibblez_supply supply_testjpeg jpeg_encode)
set_target_properties(supply_bench PROPERTIES PICTURE_LIBRARY zibbledllz)
add_dependencies(bench supply_bench)
