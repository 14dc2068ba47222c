#!/usr/bin/env python3
"""The engine as the stubs hold it: brivel-extract built for Windows, 32-bit (x86) and
64-bit (x64), timed under Wine on the same self-extractors, runs alternating between the
builds. Whether this machine runs the 32-bit build is decided by trying (tests/wine's
winebench). Where it runs no 32-bit code, the 32-bit build is timed in the emulated PC of
the Wine tests (tests/wine/x86pc.py), beside the 64-bit build in the same emulated PC, and
reported as "windows-x86-emulated" and "windows-x64-emulated": an emulated time says
nothing of the real speed, only the two side by side compare. BRIVEL_WINE_EMULATE=1 sends
the 32-bit build there on a machine that could run it; BRIVEL_WINE_NO32=1 makes a machine
that runs 32-bit code behave as one that runs none and has no emulated PC, so that the
64-bit path alone can be tried anywhere.

Every run must end with 0 and leave exactly the files of CORPUS (compared after the clock
stops), else the bench stops with a line "bench: ..." naming the build and the archive,
and exit status 1: a failed run never becomes a figure, nor a skip.

Usage: bench_windows.py BUILD OUTPUT_FOLDER ROUNDS CORPUS ARCHIVE...
Prints, per archive and build, "RESULT windows-ARCH NAME MEDIAN_MS", or
"SKIP windows-ARCH REASON" for a build this machine cannot run."""
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINEBENCH = os.path.join(ROOT, "tests", "wine")

# In a child per build, since winebench settles its build when imported: the loader, the
# program, and the prefix made ready (then left for the wineserver started below).
PROBE = """
import json, sys
sys.path.insert(0, sys.argv[1])
import winebench
why = winebench.unavailable()
if why:
    print(json.dumps({"skip": why}))
else:
    env = winebench.start()
    print(json.dumps({"env": env, "wine": winebench.WINE, "extract": winebench.EXTRACT}))
"""


def probe(build, arch):
    env = dict(os.environ, BRIVEL_WINE_ARCH=arch, BRIVEL_BUILD=build)
    r = subprocess.run([sys.executable, "-c", PROBE, WINEBENCH], env=env, capture_output=True,
                       text=True, timeout=600)
    lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
    if r.returncode != 0 or not lines:
        return {"skip": "the Wine bench did not start: " + (r.stderr.strip().splitlines() or ["?"])[-1]}
    found = json.loads(lines[-1])
    if "env" in found:
        found["env"].pop("DISPLAY", None)  # a console program needs no display
        if not os.path.exists(found["extract"]):
            return {"skip": f"missing {found['extract']}"}
    return found


def fail(message):
    print("bench: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()


def tree(root):
    """Every folder and file below ROOT: its path from ROOT, and a file's digest (a
    folder's is None)."""
    found = {}
    for folder, folders, files in os.walk(root):
        here = os.path.relpath(folder, root)
        for name in folders:
            found[os.path.normpath(os.path.join(here, name))] = None
        for name in files:
            found[os.path.normpath(os.path.join(here, name))] = digest(os.path.join(folder, name))
    return found


def differences(expected, root):
    """What the tree below ROOT lacks, has too much or has otherwise than EXPECTED."""
    found = tree(root)
    lines = [f"missing {p}" for p in sorted(expected.keys() - found.keys())]
    lines += [f"unexpected {p}" for p in sorted(found.keys() - expected.keys())]
    lines += [f"differs {p}" for p in sorted(expected.keys() & found.keys()) if expected[p] != found[p]]
    return lines


def emulated(build, rounds, corpus, archives):
    """Times both builds in the emulated PC (one boot) and prints their results there."""
    import io
    import x86pc
    guest_out = "/dev/shm/brivel-bench"  # a tmpfs of the guest's own
    text = io.StringIO()
    try:
        code = x86pc.run(["sh", "-c", 'mkdir -p "$1" && shift && exec python3 "$@"', "-", guest_out,
                          os.path.abspath(__file__), build, guest_out, str(rounds), corpus, *archives],
                         shares=[ROOT, build, corpus] + [os.path.dirname(os.path.abspath(a)) for a in archives],
                         env=x86pc.guest_env(build), out=text)
    except x86pc.PcError as e:
        code, text = 1, io.StringIO(str(e))
    lines = text.getvalue().splitlines()
    # A run that failed in the guest stops the bench; only a PC that would not run is a skip.
    failed = [l for l in lines if l.startswith("bench: ")]
    if failed:
        fail("in the emulated PC: " + failed[0][len("bench: "):])
    results = [l.split() for l in lines if l.startswith("RESULT windows-")]
    if code != 0 or not results:
        print("SKIP windows-x86 the emulated PC failed: " + (lines or ["?"])[-1][:200], flush=True)
        return
    for _, which, name, ms in results:
        print(f"RESULT {which}-emulated {name} {ms}", flush=True)


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    build, out_root, rounds, corpus, archives = (sys.argv[1], sys.argv[2], int(sys.argv[3]),
                                                 os.path.abspath(sys.argv[4]), sys.argv[5:])
    builds = {}
    sys.path.insert(0, WINEBENCH)
    import x86pc
    for arch in ("x86", "x64"):
        emulate = arch == "x86" and os.environ.get("BRIVEL_WINE_EMULATE")
        found = {} if emulate else probe(build, arch)
        if arch == "x86" and x86pc.emulation_reason(lambda: found.get("skip")):
            emulated(build, rounds, corpus, archives)
            continue
        if "skip" in found:
            print(f"SKIP windows-{arch} {found['skip']}", flush=True)
        else:
            builds[arch] = found
            # One server per prefix for the whole bench, gone 30 s after its last program.
            # It forks into the background: its output must not be a pipe that is waited on.
            subprocess.run(["wineserver", "-p30"], env=found["env"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    out = os.path.join(out_root, "wine-out")
    log = os.path.join(out_root, "wine-extract.log")
    expected = tree(corpus) if builds else {}

    def extract(arch, archive):
        b = builds[arch]
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        # Started in the output folder and unzipping to ".": Wine shows no "Z:\\dev" for a
        # tmpfs under /dev, so an absolute path there could not be made. Output goes to a
        # file: Wine's helper processes would hold a pipe open.
        start = time.monotonic()
        with open(log, "wb") as err:
            result = subprocess.run([b["wine"], b["extract"], "-o", "-d", ".", winpath(archive)],
                                    env=b["env"], cwd=out, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err, timeout=1200)
        seconds = time.monotonic() - start
        name = f"brivel-extract for Windows ({arch}, {b['extract']})"
        if result.returncode != 0:
            with open(log, "rb") as f:
                fail(f"{name} failed on {os.path.basename(archive)} with exit status "
                     f"{result.returncode}: " + f.read().decode(errors="replace")[-500:])
        wrong = differences(expected, out)
        if wrong:
            fail(f"{name} ended with 0 on {os.path.basename(archive)}, but its output differs "
                 f"from the corpus: " + "; ".join(wrong[:5]))
        return seconds * 1000

    for arch in builds:  # the first start of a prefix costs far more than the others
        extract(arch, archives[0])
    for archive in archives:
        times = {arch: [] for arch in builds}
        for r in range(rounds):
            for arch in sorted(builds, reverse=bool(r & 1)):
                times[arch].append(extract(arch, archive))
        for arch, t in times.items():
            print(f"RESULT windows-{arch} {os.path.basename(archive)} {statistics.median(t):.0f}",
                  flush=True)
    shutil.rmtree(out, ignore_errors=True)
    if os.path.exists(log):
        os.remove(log)
    for b in builds.values():
        subprocess.run(["wineserver", "-k"], env=b["env"], capture_output=True)


if __name__ == "__main__":
    main()
