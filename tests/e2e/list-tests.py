#!/usr/bin/env python3
"""Lists the tests of an end-to-end test file as unittest names them (Class.test_name), one a
line, read from its source without running it, so the build can give each a ctest of its own.

A class with a class method (setUpClass, or a report it keeps for all its tests) shares one
session among its tests: it is listed whole (Class), as splitting it would run that session once
per test. Test methods of a base class in the same file count for the classes deriving from it,
as unittest loads them there. A class with tests whose bases include one of another module
(other than TestCase) is listed whole too, as what it inherits is not read here; a class that
has no test of this file's own is not listed (a helper deriving from threading.Thread).
usage: list-tests.py TESTFILE
"""
import ast
import sys


def main(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def base_names(node):
        return [b.attr if isinstance(b, ast.Attribute) else getattr(b, "id", "") for b in node.bases]

    def lineage(node):
        """The class and its bases defined in this file, nearest first."""
        found = [node]
        for name in base_names(node):
            if name in classes:
                found += lineage(classes[name])
        return found

    def outside_bases(node):
        """Names of the bases, the in-file ones' too, that this file does not define."""
        return {name for c in lineage(node) for name in base_names(c) if name not in classes} - {"object"}

    def is_test_case(node):
        return bool(outside_bases(node))

    def methods(node):
        return [f for f in node.body if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))]

    def class_method(f):
        return any(getattr(d, "id", None) == "classmethod" for d in f.decorator_list)

    for node in tree.body:
        if not isinstance(node, ast.ClassDef) or not is_test_case(node):
            continue
        family = lineage(node)
        tests = sorted({f.name for c in family for f in methods(c) if f.name.startswith("test")})
        if not tests:
            continue
        if any(class_method(f) for c in family for f in methods(c)) or outside_bases(node) - {"TestCase"}:
            print(node.name)
        else:
            for test in tests:
                print(f"{node.name}.{test}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: list-tests.py TESTFILE")
    main(sys.argv[1])
