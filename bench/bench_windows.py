#!/usr/bin/env python3
"""The Windows builds under Wine, 32-bit (x86) and 64-bit (x64), timed on the same files:

 - brivel-extract built for Windows: the engine as the stubs hold it, without a window;
 - on a set given with --sfx, beside it and on the same file of the same run: the
   self-extractor itself, unattended (/auto FOLDER), its dialog and Meter shown on a virtual
   display (Xvfb), and the native brivel-extract.

A set is measured in ROUNDS rounds; each round runs every program of every build once, each
program going first in turn. Each run gives its wall time and its CPU time: the user and
system time of the program's own process (the rusage of the process we start and wait for:
under Wine, the Windows program's process). Beside it, for a program under Wine, the CPU
time that the prefix's wineserver and the X server spent during the run (from
/proc/PID/stat); Wine's other processes (the desktop's explorer.exe, services.exe, ...) are
not counted anywhere.

Whether this machine runs the 32-bit build is decided by trying (tests/wine's winebench).
Where it runs no 32-bit code, the 32-bit build is timed in the emulated PC of the Wine tests
(tests/wine/x86pc.py), which runs this same script with both builds, and its results are
reported as "windows-x86-emulated" and "windows-x64-emulated": an emulated time says nothing
of the real speed, only figures of the same emulated run compare. BRIVEL_WINE_EMULATE=1 sends
the 32-bit build there on a machine that could run it; BRIVEL_WINE_NO32=1 makes a machine
that runs 32-bit code behave as one that runs none and has no emulated PC, so that the
64-bit path alone can be tried anywhere.

Every run must end with 0 and leave exactly the files of the set's corpus (compared after
the clock stops), else the bench stops with a line "bench: ..." naming the program, the
build and the file, and exit status 1: a failed run never becomes a figure, nor a skip.

Usage: bench_windows.py BUILD OUTPUT_FOLDER ROUNDS SET...
  where a SET is --engine or --sfx, then NAME CORPUS X86_FILE X64_FILE: the self-extractor
  of the files of the folder CORPUS, made with the 32-bit stub (X86_FILE, the file of the
  32-bit build's runs) and with the 64-bit stub (X64_FILE). --engine times brivel-extract for
  Windows alone, --sfx all three programs.
Prints, per set, build and program,
  "RESULT windows-ARCH PROGRAM NAME WALL_MS CPU_MS WINESERVER_CPU_MS X_SERVER_CPU_MS"
with PROGRAM sfx, engine or native, medians, and "-" for a figure that does not apply; or
"SKIP windows-ARCH REASON" for a build this machine cannot run."""
import atexit
import fcntl
import glob
import hashlib
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINEBENCH = os.path.join(ROOT, "tests", "wine")
# In this order in the first round and the warm-up: the engine's time sets the limit of the
# self-extractor's runs that follow.
PROGRAMS = ("engine", "native", "sfx")
USAGE = "usage: bench_windows.py BUILD OUTPUT_FOLDER ROUNDS {--engine|--sfx} NAME CORPUS X86_FILE X64_FILE..."

# In a child per build, since winebench settles its build when imported: it makes the prefix
# ready, starts the display and the wineserver, tells us how to run Wine, and holds them
# until its input ends (when the bench ends, however it ends).
HOLDER = """
import json, subprocess, sys
sys.path.insert(0, sys.argv[1])
import winebench
why = winebench.unavailable()
if why:
    print(json.dumps({"skip": why}), flush=True)
    sys.exit(0)
# The server stays through the runs of the other programs, however long they take.
env = winebench.start(persist=600)
# So does the desktop, as a Windows session always has one: Wine ends its desktop process a
# second after the last program that uses it, and the next window would wait for a new one
# (a quarter of a second here). A command prompt reading from a pipe uses it until the end.
desktop = subprocess.Popen([winebench.WINE, "cmd.exe"], env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(json.dumps({"env": env, "wine": winebench.WINE, "extract": winebench.EXTRACT,
                  "xvfb": winebench.xvfb_pid()}), flush=True)
sys.stdin.read()
desktop.stdin.close()
desktop.wait(timeout=60)
"""


def fail(message):
    print("bench: " + message, file=sys.stderr, flush=True)
    sys.exit(1)


def parse_sets(words):
    """The sets of the command line: a list of {"programs", "name", "corpus", "files"}, where
    files maps "x86" and "x64" to the file of that build; None when the words are not sets."""
    sets = []
    while words:
        if words[0] not in ("--engine", "--sfx") or len(words) < 5:
            return None
        kind, name, corpus, x86, x64 = words[:5]
        sets.append({"programs": PROGRAMS if kind == "--sfx" else ("engine",), "name": name,
                     "corpus": os.path.abspath(corpus),
                     "files": {"x86": os.path.abspath(x86), "x64": os.path.abspath(x64)}})
        words = words[5:]
    return sets or None


def hold(build, arch, log):
    """Starts the holder of ARCH's Wine bench: {"env", "wine", "extract", "xvfb", "holder"},
    or {"skip": reason} for a build this machine cannot run."""
    env = dict(os.environ, BRIVEL_WINE_ARCH=arch, BRIVEL_BUILD=build)
    with open(log, "w") as err:
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, WINEBENCH], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                  text=True)
    line = holder.stdout.readline()
    if not line.startswith("{"):
        holder.stdin.close()
        holder.wait()
        with open(log) as f:
            why = (f.read().strip().splitlines() or ["?"])[-1]
        return {"skip": "the Wine bench did not start: " + why}
    found = json.loads(line)
    if "skip" in found:
        holder.wait()
        return found
    found["holder"] = holder
    atexit.register(release, found)
    if not os.path.exists(found["extract"]):
        return {"skip": f"missing {found['extract']}"}
    return found


def release(found):
    """Ends a holder: it stops the wineserver and the display."""
    holder = found.get("holder")
    if holder and holder.poll() is None:
        holder.stdin.close()
        try:
            holder.wait(timeout=120)
        except subprocess.TimeoutExpired:
            holder.kill()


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


# ---- CPU time of the servers ---------------------------------------------------------------

TICKS = os.sysconf("SC_CLK_TCK")


def stat_cpu_ms(stat):
    """User plus system time, in ms, from the text of /proc/PID/stat. The command name in
    parentheses may itself hold blanks and parentheses: fields are counted after the last
    ")", where the state is the first and utime and stime the 12th and 13th."""
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICKS


def process_cpu_ms(pid):
    """PID's CPU time in ms, None when there is no such process (or no pid)."""
    if not pid:
        return None
    try:
        with open(f"/proc/{pid}/stat") as f:
            return stat_cpu_ms(f.read())
    except (OSError, ValueError, IndexError):
        return None


def lock_owner(path):
    """The process that holds a lock on the file PATH, None when none does."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return None
    try:
        # struct flock: type, whence, start, length (0: to the end), pid
        query = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        kind, _, _, _, pid = struct.unpack("hhqqi4x", fcntl.fcntl(fd, fcntl.F_GETLK, query))
        return pid if kind != fcntl.F_UNLCK else None
    except OSError:
        return None
    finally:
        os.close(fd)


def wineserver_pid(prefix):
    """The wineserver of PREFIX, found as Wine finds it: the owner of the lock in the server
    folder named after the prefix's device and inode, server-DEV-INODE, in /tmp/.wine-UID or
    (Debian's Wine) in a /tmp/wine-XXXXXX of its own; None when none runs."""
    try:
        st = os.stat(prefix)
    except OSError:
        return None
    server = f"server-{st.st_dev:x}-{st.st_ino:x}"
    for folder in [f"/tmp/.wine-{os.getuid()}"] + sorted(glob.glob("/tmp/wine-*")):
        pid = lock_owner(os.path.join(folder, server, "lock"))
        if pid:
            return pid
    return None


def servers(b):
    """The CPU times of BUILD's wineserver and X server now, with their pids."""
    pids = (wineserver_pid(b["env"]["WINEPREFIX"]), b["xvfb"])
    return [(pid, process_cpu_ms(pid)) for pid in pids]


def server_deltas(before, after):
    """CPU ms that each server spent between two servers() snapshots; None for one that was
    not there both times or was another process the second time."""
    return [a - b if pid_b == pid_a and b is not None and a is not None else None
            for (pid_b, b), (pid_a, a) in zip(before, after)]


# ---- the emulated PC -----------------------------------------------------------------------

def emulated_results(lines):
    """The RESULT lines of the guest's output, marked as emulated."""
    out = []
    for line in lines:
        words = line.split()
        if line.startswith("RESULT windows-") and len(words) == 8:
            out.append(" ".join(["RESULT", words[1] + "-emulated"] + words[2:]))
    return out


def emulated(build, rounds, sets):
    """Times both builds in the emulated PC (one boot) and prints their results there."""
    import io
    import x86pc
    guest_out = "/dev/shm/brivel-bench"  # a tmpfs of the guest's own
    words, shares = [], [ROOT, build]
    for s in sets:
        words += ["--sfx" if "sfx" in s["programs"] else "--engine", s["name"], s["corpus"],
                  s["files"]["x86"], s["files"]["x64"]]
        shares += [s["corpus"]] + [os.path.dirname(f) for f in s["files"].values()]
    text = io.StringIO()
    try:
        code = x86pc.run(["sh", "-c", 'mkdir -p "$1" && shift && exec python3 "$@"', "-", guest_out,
                          os.path.abspath(__file__), build, guest_out, str(rounds), *words],
                         shares=shares, env=x86pc.guest_env(build), out=text, limit=4 * 3600)
    except x86pc.PcError as e:
        code, text = 1, io.StringIO(str(e))
    lines = text.getvalue().splitlines()
    # A run that failed in the guest stops the bench; only a PC that would not run is a skip.
    failed = [l for l in lines if l.startswith("bench: ")]
    if failed:
        fail("in the emulated PC: " + failed[0][len("bench: "):])
    results = emulated_results(lines)
    if code != 0 or not results:
        print("SKIP windows-x86 the emulated PC failed: " + (lines or ["?"])[-1][:200], flush=True)
        return
    for line in results:
        print(line, flush=True)


# ---- the runs ------------------------------------------------------------------------------

def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def median_or_dash(values):
    return "-" if not values or None in values else f"{statistics.median(values):.0f}"


def main():
    sets = parse_sets(sys.argv[4:]) if len(sys.argv) > 4 else None
    if not sets:
        sys.exit(USAGE)
    build, out_root, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    native = os.environ.get("BENCH_BRIVEL") or os.path.join(build, "brivel-extract")
    builds = {}
    sys.path.insert(0, WINEBENCH)
    import x86pc
    for arch in ("x86", "x64"):
        emulate = arch == "x86" and os.environ.get("BRIVEL_WINE_EMULATE")
        found = {} if emulate else hold(build, arch, os.path.join(out_root, f"wine-{arch}.log"))
        if arch == "x86" and x86pc.emulation_reason(lambda: found.get("skip")):
            emulated(build, rounds, sets)
            continue
        if "skip" in found:
            print(f"SKIP windows-{arch} {found['skip']}", flush=True)
        else:
            builds[arch] = found
    if not builds:
        return
    # Wine lists no "dev" in Z:\, so the self-extractor, which makes its folder one part
    # at a time, cannot reach a tmpfs under /dev: every Windows program writes through a
    # link from elsewhere into OUTPUT_FOLDER.
    link = tempfile.mkdtemp(prefix="brivel-wine-bench-")
    atexit.register(shutil.rmtree, link, ignore_errors=True)
    os.symlink(os.path.abspath(out_root), os.path.join(link, "out"))
    out = os.path.join(link, "out", "wine-out")
    log = os.path.join(out_root, "wine-run.log")

    limits = {}  # (build, set): seconds a self-extractor's run may take

    def run(arch, program, s, expected):
        """One checked run: wall ms, CPU ms, and the servers' CPU ms (None where none)."""
        b, file = builds[arch], s["files"][arch]
        # A self-extractor that shows a message box waits for an answer that never comes: it
        # is given ten times the engine's time on the same file.
        limit = limits.get((arch, s["name"]), 1200) if program == "sfx" else 1200
        if program == "sfx":
            cmd, env = [b["wine"], file, "/auto", winpath(out)], b["env"]
            name = f"the self-extractor ({arch}, /auto, its dialog on {b['env']['DISPLAY']})"
        elif program == "engine":
            cmd = [b["wine"], b["extract"], "-o", "-d", winpath(out), winpath(file)]
            env = {k: v for k, v in b["env"].items() if k != "DISPLAY"}  # a console program
            name = f"brivel-extract for Windows ({arch}, {b['extract']})"
        else:
            cmd, env = [native, "-o", "-d", out, file], None
            name = f"brivel-extract ({native})"
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        before = servers(b) if program != "native" else None
        # The end is taken by a blocking wait, not by polling (which rounds a run up by as
        # much as 50 ms); the same wait gives the CPU time of the program's own process. A
        # run past its limit is killed. Output goes to a file: Wine's helper processes
        # would hold a pipe open.
        with open(log, "wb") as err:
            start = time.monotonic()
            child = subprocess.Popen(cmd, env=env, cwd=out, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=err)
            killed = []
            watchdog = threading.Timer(limit, lambda: (killed.append(True), child.kill()))
            watchdog.start()
            _, code, usage = os.wait4(child.pid, 0)
            wall = (time.monotonic() - start) * 1000
            watchdog.cancel()
        child.returncode = status = os.waitstatus_to_exitcode(code)
        if killed:
            fail(f"{name} did not end within {limit:.0f} s on {os.path.basename(file)}"
                 + (" (a message box waiting for an answer?)" if program == "sfx" else ""))
        cpu = (usage.ru_utime + usage.ru_stime) * 1000
        helpers = server_deltas(before, servers(b)) if before else [None, None]
        if status != 0:
            with open(log, "rb") as f:
                fail(f"{name} failed on {os.path.basename(file)} with exit status {status}: "
                     + f.read().decode(errors="replace")[-500:])
        wrong = differences(expected, out)
        if wrong:
            fail(f"{name} ended with 0 on {os.path.basename(file)}, but its output differs "
                 f"from the corpus: " + "; ".join(wrong[:5]))
        if program == "engine":
            limits[arch, s["name"]] = 60 + 10 * wall / 1000
        return [wall, cpu] + helpers

    trees = {s["name"]: tree(s["corpus"]) for s in sets}
    # The first start of a prefix, and of its desktop for the first window, costs far more
    # than the others: every program runs once, untimed, on the smallest file.
    small = min(sets, key=lambda s: os.path.getsize(s["files"]["x64"]))
    for arch in builds:
        for program in [p for p in PROGRAMS if any(p in s["programs"] for s in sets)]:
            run(arch, program, small, trees[small["name"]])
    for s in sets:
        runs = [(arch, program) for arch in builds for program in s["programs"]]
        figures = {key: [] for key in runs}
        for r in range(rounds):
            for key in runs[r % len(runs):] + runs[:r % len(runs)]:
                figures[key].append(run(*key, s, trees[s["name"]]))
        for (arch, program), rows in figures.items():
            columns = [median_or_dash([row[i] for row in rows]) for i in range(4)]
            print(f"RESULT windows-{arch} {program} {s['name']} {' '.join(columns)}", flush=True)
    shutil.rmtree(out, ignore_errors=True)
    for path in [log] + [os.path.join(out_root, f"wine-{a}.log") for a in ("x86", "x64")]:
        if os.path.exists(path):
            os.remove(path)
    for b in builds.values():
        release(b)


if __name__ == "__main__":
    main()
