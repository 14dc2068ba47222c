#!/usr/bin/env python3
"""Runs every tests/wine/test_*.py for one build: run_wine_tests.py x86|x64.

A machine that cannot run the build (no 32-bit code at all, say) gets one line saying so
and exit code 77, which CTest reports as skipped, never as passed."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("x86", "x64"):
        sys.exit("usage: run_wine_tests.py x86|x64")
    os.environ["BRIVEL_WINE_ARCH"] = sys.argv[1]
    sys.path.insert(0, HERE)
    import winebench
    reason = winebench.unavailable()
    if reason:
        print(f"Wine tests of the {sys.argv[1]} build skipped: {reason}", flush=True)
        sys.exit(77)
    suite = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
