#!/usr/bin/env python3
"""Fails when the code's units include each other in a circle.

A unit is a .cpp and the .h of the same name in the same folder: a.cpp
including b.h while b.h includes a.h is a circle, although no file includes
itself. A header named with --own-unit counts as a unit of its own, apart
from the .cpp of its name: a header of declarations only, such as a library's
exported interface, which the code below its implementation may use.

A quoted include is looked for as the compiler looks: beside the including
file, then in each --include folder in turn. Includes that lead outside the
folders read (system headers, generated files) are no part of any circle.

Usage: include_circles.py --root DIR [--include DIR]... [--own-unit FILE]... FOLDER...
Folders, include folders and own units are relative to the root. Prints each
circle as a chain of units with the include that makes each step, and exits 1
when there is one.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp")


def source_files(root, folders):
    files = []
    for folder in folders:
        for at, _, names in os.walk(os.path.join(root, folder)):
            files += [os.path.relpath(os.path.join(at, n), root) for n in names if n.endswith(EXTENSIONS)]
    return sorted(files)


def resolve(root, including, name, include_folders, known):
    for folder in [os.path.dirname(including)] + include_folders:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate if candidate in known else None
    return None


def unit_of(path, own_units):
    return path if path in own_units else os.path.splitext(path)[0]


def include_graph(root, folders, include_folders, own_units):
    """{unit: {included unit: (file, line number, include text)}}"""
    files = source_files(root, folders)
    known = set(files)
    graph = {unit_of(f, own_units): {} for f in files}
    for path in files:
        unit = unit_of(path, own_units)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                target = match and resolve(root, path, match.group(1), include_folders, known)
                if target and unit_of(target, own_units) != unit:
                    graph[unit].setdefault(unit_of(target, own_units), (path, number, match.group(1)))
    return graph


def circles(graph):
    """In each group of units that reach each other (Tarjan), the shortest
    circle through each of its units."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for used in sorted(graph[unit]):
            if used not in index:
                visit(used)
                low[unit] = min(low[unit], low[used])
            elif used in on_stack:
                low[unit] = min(low[unit], index[used])
        if low[unit] == index[unit]:
            group = []
            while not group or group[-1] != unit:
                group.append(stack.pop())
                on_stack.discard(group[-1])
            if len(group) > 1:
                groups.append(set(group))

    sys.setrecursionlimit(max(1000, 4 * len(graph)))
    for unit in sorted(graph):
        if unit not in index:
            visit(unit)
    found = []
    for group in groups:
        for unit in sorted(group):
            circle = chain(graph, unit, group)
            first = circle.index(min(circle))
            circle = circle[first:] + circle[:first]
            if circle not in found:
                found.append(circle)
    return found


def chain(graph, start, group):
    """The shortest way from start back to itself within the group."""
    came_from, frontier = {start: None}, [start]
    while frontier:
        following = []
        for unit in frontier:
            for used in sorted(graph[unit]):
                if used == start:
                    path = [start]
                    while unit is not None:
                        path.append(unit)
                        unit = came_from[unit]
                    return path[::-1][:-1]
                if used in group and used not in came_from:
                    came_from[used] = unit
                    following.append(used)
        frontier = following
    return [start]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--include", action="append", default=[])
    parser.add_argument("--own-unit", action="append", default=[])
    parser.add_argument("folders", nargs="+")
    args = parser.parse_args(argv)
    own_units = {os.path.normpath(u) for u in args.own_unit}
    graph = include_graph(args.root, args.folders, [os.path.normpath(f) for f in args.include], own_units)
    found = circles(graph)
    for circle in found:
        print("include circle: " + " -> ".join(circle + circle[:1]))
        for unit, used in zip(circle, circle[1:] + circle[:1]):
            path, number, name = graph[unit][used]
            print(f'  {path}:{number}: #include "{name}"')
    if not found:
        own = f" ({', '.join(sorted(own_units))} counted as units of their own)" if own_units else ""
        print(f"no include circle among {len(graph)} units{own}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
