# No unit of the code includes one that includes it back: a .cpp and its .h
# are one unit, and quoted includes are looked up in the folders the targets
# name. The library's exported interface (zibbledllz.h) holds declarations
# only and counts as a unit of its own: zibbledllz.cpp implements it on top
# of the units that fill in the record it declares (item.h).
add_test(NAME include_circles
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/include_circles.py --root ${PROJECT_SOURCE_DIR}
          --include src --include platform --include zibbledllz --include zibbledllz/web
          --own-unit zibbledllz/zibbledllz.h
          src platform zibbledllz)
# The check itself, on trees of its own.
add_test(NAME include_circles_check COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/include_circles_test.py)
