#!/usr/bin/env python3
"""The include-circle check on small trees of its own: which circles it finds,
and that it finds none where the units do not reach each other."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_circles  # noqa: E402

# Each case: the files (path: the names it includes), the check's options,
# and the circles it prints, as "a -> b -> a".
CASES = [
    ("a .cpp and a header that includes its .h",
     {"x/a.cpp": ["b.h"], "x/a.h": [], "x/b.h": ["a.h"]}, [],
     ["x/a -> x/b -> x/a"]),
    ("a header of its own breaks it",
     {"x/a.cpp": ["b.h"], "x/a.h": [], "x/b.h": ["a.h"]}, ["--own-unit", "x/a.h"],
     []),
    ("three units through an include folder, beside units that are no part of it",
     {"x/a.cpp": ["b.h", "d.h"], "y/b.h": ["c.h"], "y/c.cpp": ["a.h"], "x/a.h": [], "y/c.h": [], "x/d.h": []},
     ["--include", "x", "--include", "y"],
     ["x/a -> y/b -> y/c -> x/a"]),
    ("the including file's folder comes before the include folders",
     {"x/a.cpp": ["b.h"], "x/a.h": [], "x/b.h": [], "y/b.h": ["a.h"]}, ["--include", "y", "--include", "x"],
     []),
    ("two circles, each printed",
     {"x/a.h": ["b.h"], "x/b.h": ["a.h"], "x/c.cpp": ["d.h"], "x/d.cpp": ["c.h"], "x/c.h": [], "x/d.h": []}, [],
     ["x/a -> x/b -> x/a", "x/c -> x/d -> x/c"]),
    ("includes of nothing in the tree lead nowhere",
     {"x/a.cpp": ["a.h", "vector", "../outside.h", "ui_form.h"], "x/a.h": []}, [],
     []),
]


class IncludeCircles(unittest.TestCase):
    def test_cases(self):
        for what, files, options, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for path, includes in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as f:
                        f.writelines(f'#include "{name}"\n' for name in includes)
                with open(os.path.join(root, "outside.h"), "w") as f:
                    f.write('#include "x/a.h"\n')
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    status = include_circles.main(["--root", root, *options, *sorted({p[0] for p in files})])
                printed = [line[len("include circle: "):] for line in out.getvalue().splitlines()
                           if line.startswith("include circle: ")]
                self.assertEqual(printed, expected)
                self.assertEqual(status, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
