# Scan figures (bench/run-tree.sh): picture trees and the library's memory
# for their list.
add_executable(tree_bench EXCLUDE_FROM_ALL tree_bench.cpp)
target_link_libraries(tree_bench PRIVATE zibbledllz)
add_dependencies(bench tree_bench)
