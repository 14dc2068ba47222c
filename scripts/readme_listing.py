#!/usr/bin/env python3
"""The README's example of `brivel-extract -l` and `-t`, made from a real build so that it
cannot go stale: the bundled example folder (examples/welcome) made into a self-extractor
with the 32-bit stub and the demo's options (scripts/demo.sh), then listed and tested. The
files' times are set to one fixed moment and the time zone to UTC first, since the entries'
DOS times are the files' local times. tests/readme/test_readme_listing.py checks that the
README holds exactly this block.

Usage: scripts/readme_listing.py [--write] [BUILD]
  prints the block; --write puts it into README.md, in the fenced block after the line
  MARKER. BUILD is the build folder (default: $BRIVEL_BUILD, else build/).
"""
import calendar
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
MARKER = "<!-- made by scripts/readme_listing.py from a real build; a test compares them -->"
MOMENT = calendar.timegm((2025, 6, 2, 9, 30, 0))  # an even second: DOS times have no odd ones
OPTIONS = ["--auto", "--folder", "C:\\brivel-demo", "--info", "Brivel demo: the welcome folder"]


def listing(build):
    """The block: the commands as a person types them and what they print."""
    make = os.path.join(build, "tools", "make", "brivel-make")
    extract = os.path.join(build, "brivel-extract")
    stub = os.path.join(build, "win32", "brivel-sfx.exe")
    for path in (make, extract, stub):
        if not os.path.exists(path):
            sys.exit(f"readme_listing: missing {path}: build first")
    env = dict(os.environ, TZ="UTC", LC_ALL="C")
    with tempfile.TemporaryDirectory(prefix="brivel-readme-") as tmp:
        source = os.path.join(tmp, "examples", "welcome")
        shutil.copytree(os.path.join(ROOT, "examples", "welcome"), source)
        for folder, folders, files in os.walk(source):
            for name in folders + files:
                os.utime(os.path.join(folder, name), (MOMENT, MOMENT))
        shown = []

        def run(program, args, args_shown):
            r = subprocess.run([program] + args, cwd=tmp, env=env, capture_output=True, text=True)
            name = os.path.basename(program)
            if r.returncode != 0:
                sys.exit(f"readme_listing: {name} ended with {r.returncode}: {r.stderr.strip()}")
            shown.append("$ " + " ".join([name] + [shlex.quote(a) for a in args_shown]))
            shown.extend(r.stdout.splitlines())

        # The stub is named for the build folder; the line shown is what a person types.
        made = ["-o", "welcome.exe"] + OPTIONS + ["examples/welcome"]
        run(make, ["--stub", stub] + made, made)
        for args in (["-l", "welcome.exe"], ["-t", "welcome.exe"]):
            run(extract, args, args)
    return "\n".join(shown) + "\n"


def block_span(text):
    """Where the block after MARKER starts and ends in TEXT: the lines between its fences."""
    at = text.find(MARKER + "\n")
    if at < 0 or text.find(MARKER + "\n", at + 1) >= 0:
        sys.exit(f"readme_listing: README.md must hold the line {MARKER!r} once")
    fence = text.find("```\n", at)
    end = text.find("```\n", fence + 4)
    if fence < 0 or end < 0 or text[at + len(MARKER) + 1:fence].strip():
        sys.exit("readme_listing: no fenced block right after the marker in README.md")
    return fence + 4, end


def readme_block():
    with open(README) as f:
        text = f.read()
    start, end = block_span(text)
    return text[start:end]


def main():
    args = sys.argv[1:]
    write = "--write" in args
    args = [a for a in args if a != "--write"]
    build = os.path.abspath(args[0] if args else os.environ.get("BRIVEL_BUILD") or os.path.join(ROOT, "build"))
    block = listing(build)
    if not write:
        sys.stdout.write(block)
        return
    with open(README) as f:
        text = f.read()
    start, end = block_span(text)
    with open(README, "w") as f:
        f.write(text[:start] + block + text[end:])
    print("README.md: the listing block is written")


if __name__ == "__main__":
    main()
