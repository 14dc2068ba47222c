#!/usr/bin/env python3
"""Runs every tests/wine/test_*.py for one build: run_wine_tests.py x86|x64 [-k PATTERN]...

Where this machine runs no 32-bit code, the x86 tests run in an emulated PC (x86pc.py):
the same tests, the same driver and the same checks, under 32-bit Wine in a guest that
boots once for the whole suite. BRIVEL_WINE_EMULATE=1 sends them there on a machine that
could run them itself. BRIVEL_WINE_NO32=1 makes a machine behave as one that runs no
32-bit code and has no emulated PC: the x86 tests are then reported as skipped (exit code
77), with one line saying why, never as passed."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# Set in the emulated PC: the tests run there as on any machine that runs 32-bit code.
IN_GUEST = bool(os.environ.get("BRIVEL_WINE_GUEST"))


def run_here(patterns):
    loader = unittest.TestLoader()
    if patterns:
        loader.testNamePatterns = [p if "*" in p else f"*{p}*" for p in patterns]
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


def run_emulated(argv):
    import winebench
    import x86pc
    passed = {k: os.environ[k] for k in ("BRIVEL_STUB", "BRIVEL_DRIVER", "BRIVEL_MAKE",
                                          "BRIVEL_WINE_FRESH") if os.environ.get(k)}
    env = dict(passed, BRIVEL_WINE_GUEST="1", BRIVEL_WINE_STATE=x86pc.GUEST_STATE,
               BRIVEL_BUILD=winebench.BUILD, PYTHONDONTWRITEBYTECODE="1",
               BRIVEL_WINE_SLOW=os.environ.get("BRIVEL_WINE_SLOW") or x86pc.SLOWDOWN)
    shares = [ROOT, winebench.BUILD] + [os.path.dirname(os.path.abspath(p)) for p in passed.values()
                                          if os.path.isabs(p)]
    print("Wine tests of the x86 build: in the emulated PC, since "
          + (winebench.unavailable() or "BRIVEL_WINE_EMULATE is set")
          + f" (progress in {winebench.BUILD}/wine-tests-x86-emulated.log)", flush=True)
    try:
        return x86pc.run(["python3", os.path.join(HERE, "run_wine_tests.py"), *argv],
                         shares=shares, env=env, cwd=HERE,
                         log=os.path.join(winebench.BUILD, "wine-tests-x86-emulated.log"))
    except x86pc.PcError as e:
        print(f"the emulated PC failed: {e}", flush=True)
        return 1


def main():
    argv = sys.argv[1:]
    if not argv or argv[0] not in ("x86", "x64") or any(
            a != "-k" and (i == 0 or argv[i - 1] != "-k") for i, a in enumerate(argv[1:], 1)):
        sys.exit("usage: run_wine_tests.py x86|x64 [-k PATTERN]...")
    os.environ["BRIVEL_WINE_ARCH"] = argv[0]
    patterns = [a for i, a in enumerate(argv[1:], 1) if argv[i - 1] == "-k"]
    sys.path.insert(0, HERE)
    import winebench
    if argv[0] == "x86" and not IN_GUEST and not winebench.NO32 and (
            os.environ.get("BRIVEL_WINE_EMULATE") or winebench.unavailable()):
        sys.exit(run_emulated(argv))
    reason = winebench.unavailable()
    if reason:
        print(f"Wine tests of the {argv[0]} build skipped: {reason}", flush=True)
        sys.exit(77)
    sys.exit(run_here(patterns))


if __name__ == "__main__":
    main()
