#!/usr/bin/env python3
"""Prints TOOL:CLASS for every class with tests in the given files (tests/make/test_TOOL.py),
one a line, as unittest finds them: CMake registers each class as a test of its own.
A file that cannot be loaded ends the listing with its error and a non-zero exit code."""
import os
import sys
import unittest

for path in sys.argv[1:]:
    folder, name = os.path.split(os.path.abspath(path))
    sys.path.insert(0, folder)
    module = __import__(name[:-len(".py")])
    for suite in unittest.defaultTestLoader.loadTestsFromModule(module):
        cases = list(suite)
        # Imported classes (a shared base) belong to the file that defines them.
        if cases and type(cases[0]).__module__ == module.__name__:
            print(f"{name[len('test_'):-len('.py')]}:{type(cases[0]).__name__}")
