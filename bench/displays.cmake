# Display figures (bench/run-displays.sh): the share of doubled pixels in a
# screenshot, read from grim's PPM.
add_executable(block_share EXCLUDE_FROM_ALL block_share.cpp)
add_dependencies(bench block_share)
