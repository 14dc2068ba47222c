"""The Wine test bench: runs the real self-extractor under Wine on a virtual display.

One bench per test process: one Xvfb, one private Wine prefix under the build folder
(BUILD/wineprefix-ARCH, never ~/.wine) and one wineserver. start() sets it up (idempotent, also
called by run()); stop() runs at exit. The prefix is made once and kept in the build
folder; each bench start restores the registry and drive letters saved right after it was
made, so every run begins from the same state.

A test runs a program through the driver (brivel-driver.exe), which reports every window
the program shows as one JSON record and answers it as the script says; run() returns the
records, the windows and the exit code. The script language and the records are described
at the top of driver/driver.cpp. For example:

    sfx = make_sfx(os.path.join(workdir("mine"), "x.exe"), "--message", "Go on?",
                   "--startup-ask", payload_folder)
    r = run(sfx, script=[f"on \"Go on?\" press {IDNO}"])
    box = r.boxes[0]          # caption, text, icon, buttons, owner, controls, ...
    r.exit_code               # 0, 1 or 2; None when the driver had to kill it

Headers: read_header(), patch_header(path, crc=0, optionsOffset=...) and patch_bytes()
change a finished self-extractor in place and recompute nothing.

Every Windows program exists for x86 and x64; BRIVEL_WINE_ARCH (x86, the default, or x64)
picks the build a bench runs: the 32-bit programs under Wine's 32-bit loader in a win32
prefix, or the 64-bit ones under wine64 in a win64 prefix. Some machines run no 32-bit code
at all; unavailable() tells, by trying once, whether this machine can run the build.

Paths come from the environment that the CMake fragment sets: BRIVEL_WINE_ARCH, BRIVEL_STUB,
BRIVEL_DRIVER, BRIVEL_MAKE and BRIVEL_BUILD; without them they follow the build tree.
BRIVEL_WINE_FRESH=1 makes the prefix again. BRIVEL_WINE_NO32=1 makes a machine that runs
32-bit code behave as one that runs none: the 32-bit loader is replaced by a file that
fails with "Exec format error", for the probe and for the processes that wine64 would start
with it (a separate prefix), so the skip and the 64-bit path can be tried anywhere. Wine runs with TZ=TZ_NAME (a fixed offset of
TZ_OFFSET seconds, no daylight saving).

Making the prefix and stopping its server take seconds here, and many minutes on a busy
machine or in the emulated PC: they are waited for while they make progress (see
wait_progressing()), and given up only when nothing has moved for STALL_SECONDS times SLOW.
"""
import atexit
import ctypes
import errno
import fcntl
import glob
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(os.environ.get("BRIVEL_BUILD") or os.path.join(HERE, "..", "..", "build"))
# Where the prefix, the lock and the tests' scratch files live: the build folder, or a
# folder of the emulated PC's own disk when the tests run there.
STATE = os.path.abspath(os.environ.get("BRIVEL_WINE_STATE") or BUILD)
IN_GUEST = bool(os.environ.get("BRIVEL_WINE_GUEST"))


def _loader(name):
    # Debian's "wine" command prefers the 32-bit loader; the 64-bit one is called directly.
    installed = os.path.join("/usr/lib/wine", name)
    return installed if os.path.isfile(installed) else (shutil.which(name) or name)


# tree under BUILD, stub, brivel-extract for Windows, WINEARCH, loader
_ARCHES = {
    "x86": ("win32", "brivel-sfx.exe", "brivel-extract-win32.exe", "win32", "wine"),
    "x64": ("win64", "brivel-sfx64.exe", "brivel-extract-win64.exe", "win64", "wine64"),
}
ARCH = os.environ.get("BRIVEL_WINE_ARCH") or "x86"
if ARCH not in _ARCHES:
    raise SystemExit(f"BRIVEL_WINE_ARCH must be x86 or x64, not {ARCH!r}")
_TREE, _STUB_NAME, _EXTRACT_NAME, WINEARCH, _LOADER_NAME = _ARCHES[ARCH]
WINE = _loader(_LOADER_NAME)
NO32 = bool(os.environ.get("BRIVEL_WINE_NO32"))
_NO32_DIR = os.path.join(BUILD, "wine-no32")
if NO32:
    # Wine starts 32-bit processes with the loader beside WINELOADER, its name without "64".
    os.makedirs(_NO32_DIR, exist_ok=True)
    with open(os.path.join(_NO32_DIR, "wine"), "wb") as f:
        f.write(b"\x7fELF not a loader\n")
    os.chmod(os.path.join(_NO32_DIR, "wine"), 0o755)
    if not os.path.lexists(os.path.join(_NO32_DIR, "wine64")):
        os.symlink(_loader("wine64"), os.path.join(_NO32_DIR, "wine64"))
    WINE = os.path.join(_NO32_DIR, _LOADER_NAME)
STUB = os.environ.get("BRIVEL_STUB") or os.path.join(BUILD, _TREE, _STUB_NAME)
DRIVER = os.environ.get("BRIVEL_DRIVER") or os.path.join(BUILD, _TREE, "brivel-driver.exe")
EXTRACT = os.path.join(BUILD, _TREE, _EXTRACT_NAME)
MAKE = os.environ.get("BRIVEL_MAKE") or os.path.join(BUILD, "tools", "make", "brivel-make")

PREFIX = os.path.join(STATE, "wineprefix-" + ARCH + ("-no32" if NO32 else ""))
WORK = os.path.join(STATE, "wine-work", ARCH)
# A zone without daylight saving and away from UTC, so that a missing conversion between
# local and universal time shows. The wineserver reads it when it starts.
TZ_NAME = "Asia/Tokyo"
TZ_OFFSET = 9 * 3600
# How many times slower than a real machine Wine runs here: set in the emulated PC. A
# program's time limit is scaled by it (the driver scales its own waits).
SLOW = max(1, int(os.environ.get("BRIVEL_WINE_SLOW") or 1))
# Bump when the prefix set-up changes, so that an older prefix is made again.
PREFIX_RECIPE = "2"
# A set-up step (making the prefix, starting or stopping its server) is given up when it
# has shown no sign of progress for this many seconds, times SLOW: none of the prefix's
# Wine processes used any CPU time, none started or ended, and no file in the prefix
# changed. Natively the whole prefix takes about 10 s.
STALL_SECONDS = 120
# While a set-up step takes long, a line every this many seconds says it is still going
# (in the emulated PC, these lines also show the machine outside that the guest is alive).
NOTE_SECONDS = 60

SFX_CAPTION = "Brivel Self-Extractor"
HEADER_CORRUPT_TEXT = ("Brivel Self-Extractor header corrupt.  Possible cause:  "
                       "bad disk or file transfer error")
IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7

_REGISTRY = r"""REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
"""

_bench = {}  # env, xvfb, lock: the running bench, empty when stopped


class BenchError(RuntimeError):
    pass


class StalledError(BenchError):
    """A set-up step made no progress for its whole allowance and was stopped."""


# ---- paths -------------------------------------------------------------------------------

def winpath(path):
    """The Windows name of a Unix path, through drive Z: (the whole Unix tree)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def workdir(name):
    """A fresh folder for one test's files, under the build folder; kept after the run."""
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def require(*paths):
    """Fails clearly when a built program is missing."""
    for p in paths:
        if not os.path.isfile(p):
            raise BenchError(f"missing {p}: build the project first (make)")


# ---- Xvfb, prefix and wineserver ---------------------------------------------------------

def _die_with_parent():
    # Xvfb must not outlive a test process that is killed (a ctest time-out, Ctrl+C).
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


def _start_xvfb():
    for display in range(77, 177):
        if os.path.exists(f"/tmp/.X{display}-lock") or os.path.exists(f"/tmp/.X11-unix/X{display}"):
            continue
        # Xvfb writes the display number to the -displayfd pipe once it accepts clients,
        # and exits at once when another server took the display first.
        ready_r, ready_w = os.pipe()
        proc = subprocess.Popen(
            ["Xvfb", f":{display}", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
             "-displayfd", str(ready_w)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(ready_w,),
            preexec_fn=_die_with_parent)
        os.close(ready_w)
        answer, deadline = b"", time.monotonic() + 30 * SLOW
        while not answer.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([ready_r], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(ready_r, 64) if ready else b""
            if not chunk:
                break
            answer += chunk
        # The pipe stays open while Xvfb runs: a write into a closed pipe would kill it.
        if answer.strip() == str(display).encode():
            return proc, f":{display}", ready_r
        os.close(ready_r)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    raise BenchError("no free X display for Xvfb")


def _base_env(display):
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("WINE"):
            del env[name]
    env.update({
        "WINEPREFIX": PREFIX,
        "WINEARCH": WINEARCH,
        "WINEDEBUG": "-all",
        # No Mono or Gecko prompts, and no menu entries in the user's home.
        "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        "DISPLAY": display,
        "TZ": TZ_NAME,
        "LC_ALL": "C.UTF-8",
    })
    if NO32:
        env["WINELOADER"] = os.path.join(_NO32_DIR, "wine64")
    return env


def _wine_version():
    return subprocess.run([WINE, "--version"], capture_output=True, text=True).stdout.strip()


def unavailable():
    """None when this machine runs this build under Wine, else the reason in a few words.
    Decided by trying: the loader of this build is started once."""
    try:
        r = subprocess.run([WINE, "--version"], capture_output=True, text=True,
                           timeout=60 * SLOW)
    except OSError as e:
        if e.errno == errno.ENOEXEC:
            return f"this machine runs no {ARCH} code ({WINE}: Exec format error)"
        return f"{WINE} cannot be started: {e.strerror}"
    if r.returncode == 0:
        return None
    why = (r.stderr.strip().splitlines() or [f"exit code {r.returncode}"])[-1]
    if r.returncode == 126 or "Exec format error" in r.stderr:
        return f"this machine runs no {ARCH} code ({WINE}: Exec format error)"
    return f"{WINE} --version failed: {why}"


def _stamp_text():
    return f"{_wine_version()} recipe {PREFIX_RECIPE}\n"


# ---- waiting for a set-up step while it makes progress -----------------------------------

def prefix_progress(prefix=None):
    """What changes while Wine works on PREFIX (default: the bench's): the ids and the CPU
    time (in clock ticks) of every process started with WINEPREFIX=PREFIX (the loader,
    wineserver, wineboot and the services it starts), and the number, total size and
    latest change of the files in the prefix. Two equal values mean nothing moved."""
    prefix = os.path.abspath(prefix or PREFIX)
    marker = b"WINEPREFIX=" + os.fsencode(prefix)
    processes = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
        except OSError:  # ended meanwhile, or not ours to read
            continue
        # The fields after the command name, which may hold blanks and parentheses:
        # utime and stime are the 14th and 15th fields of the line.
        fields = stat[stat.rindex(b")") + 2:].split()
        processes.append((int(pid), int(fields[11]) + int(fields[12])))
    files = size = latest = 0
    for top, _, names in os.walk(prefix):
        for name in names:
            try:
                st = os.lstat(os.path.join(top, name))
            except OSError:
                continue
            files += 1
            size += st.st_size
            latest = max(latest, st.st_mtime_ns)
    return tuple(sorted(processes)), files, size, latest


def _say(text):
    print(f"winebench ({ARCH}): {text}", file=sys.stderr, flush=True)


def wait_progressing(proc, what, progress=prefix_progress, stall=None, poll=None,
                     clock=time.monotonic, note=None):
    """Waits until PROC (a Popen) ends and returns its exit code, for as long as it takes
    while PROGRESS() keeps changing. When PROGRESS() has given the same value for STALL
    seconds (default STALL_SECONDS times SLOW), PROC is killed and StalledError raised.
    PROGRESS is asked every POLL seconds (default 5 times SLOW: a look at the prefix costs
    a tenth of a second here), first after one second, so a quick step costs nothing more.
    While the wait goes on, NOTE (default: a line on standard error) gets a line about WHAT
    every NOTE_SECONDS seconds."""
    stall = STALL_SECONDS * SLOW if stall is None else stall
    poll = 5 * SLOW if poll is None else poll
    note = note or _say
    started = clock()
    last = moved = None
    next_note = started + NOTE_SECONDS
    while True:
        try:
            return proc.wait(timeout=min(1.0, poll) if last is None else poll)
        except subprocess.TimeoutExpired:
            pass
        now_value, now = progress(), clock()
        if last is None or now_value != last:
            last, moved = now_value, now
        elif now - moved >= stall:
            proc.kill()
            proc.wait()
            raise StalledError(f"{what} showed no progress for {now - moved:.0f} s (no Wine "
                               f"process of the prefix used CPU time, started or ended, and "
                               f"no file in it changed) and was stopped after "
                               f"{now - started:.0f} s in all")
        if now >= next_note:
            quiet = now - moved
            note(f"{what}: still going after {now - started:.0f} s"
                 + (f" (nothing moved for {quiet:.0f} s; given up after {stall:.0f} s of that)"
                    if quiet >= NOTE_SECONDS else ""))
            next_note = now + NOTE_SECONDS


def _quiet(cmd, env, what):
    # Output to a file, not a pipe that Wine's helper processes would keep open.
    log = os.path.join(STATE, "wine-bench.log")
    with open(log, "wb") as out:
        proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        try:
            code = wait_progressing(proc, what)
        except StalledError as e:
            _stop_server(env)
            raise StalledError(f"{e}. Its output is in {log}. Running the tests again makes "
                               f"the prefix anew; a step that stops here again hangs in Wine "
                               f"itself, and the output says where") from None
    if code != 0:
        with open(log, "rb") as f:
            text = f.read().decode(errors="replace")
        raise BenchError(f"{' '.join(cmd)} failed ({code}): {text[-2000:]}")


def _stop_server(env):
    # -k fails when no server runs, which is fine; -w waits until it has gone, having
    # written the registry files.
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    proc = subprocess.Popen(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_progressing(proc, "stopping the Wine server")
    except StalledError:
        pass


def _pristine():
    return os.path.join(PREFIX, ".brivel-pristine")


def _make_prefix(env):
    shutil.rmtree(PREFIX, ignore_errors=True)
    # Without a display: on a display with no window manager the start-up window that
    # wineboot shows costs a wait of several seconds when it closes.
    headless = {k: v for k, v in env.items() if k != "DISPLAY"}
    _quiet([WINE, "wineboot", "-i"], headless, "making the prefix (wineboot -i)")
    reg = os.path.join(STATE, f"wine-bench-{ARCH}.reg")
    with open(reg, "w") as f:
        f.write(_REGISTRY)
    _quiet([WINE, "regedit", "/S", winpath(reg)], headless, "setting up the prefix's registry")
    # Stopping the server writes the registry files; they are then saved as the state
    # every later start begins from.
    _stop_server(env)
    with open(os.path.join(PREFIX, "user.reg")) as f:
        if '"Managed"="N"' not in f.read():
            raise BenchError("the prefix did not keep its registry settings")
    os.makedirs(_pristine())
    for name in ("system.reg", "user.reg", "userdef.reg"):
        shutil.copy2(os.path.join(PREFIX, name), _pristine())
    links = {n: os.readlink(os.path.join(PREFIX, "dosdevices", n))
             for n in os.listdir(os.path.join(PREFIX, "dosdevices"))}
    with open(os.path.join(_pristine(), "dosdevices.json"), "w") as f:
        json.dump(links, f)
    with open(os.path.join(PREFIX, ".brivel-stamp"), "w") as f:
        f.write(_stamp_text())


def _restore_prefix():
    for name in ("system.reg", "user.reg", "userdef.reg"):
        shutil.copy2(os.path.join(_pristine(), name), PREFIX)
    dosdevices = os.path.join(PREFIX, "dosdevices")
    for name in os.listdir(dosdevices):
        os.remove(os.path.join(dosdevices, name))
    with open(os.path.join(_pristine(), "dosdevices.json")) as f:
        for name, target in json.load(f).items():
            os.symlink(target, os.path.join(dosdevices, name))
    # The temporary folders start empty (the unzip folder may default to one of them).
    drive_c = os.path.join(PREFIX, "drive_c")
    for temp in [os.path.join(drive_c, "windows", "temp")] + glob.glob(
            os.path.join(drive_c, "users", "*", "Temp")):
        shutil.rmtree(temp, ignore_errors=True)
        os.makedirs(temp)


def _prefix_ready():
    try:
        with open(os.path.join(PREFIX, ".brivel-stamp")) as f:
            return f.read() == _stamp_text() and os.path.isdir(_pristine())
    except OSError:
        return False


def start(persist=30):
    """Starts the bench once per process: Xvfb, the prefix, then the wineserver (with TZ),
    which stays PERSIST seconds after its last program. Returns the environment for Wine
    commands. Timings go to stderr."""
    if _bench:
        return _bench["env"]
    os.makedirs(STATE, exist_ok=True)
    # Two test runs in one build folder would share the prefix: the second one waits.
    lock = open(os.path.join(STATE, f"wineprefix-{ARCH}.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    t0 = time.monotonic()
    xvfb, display, xvfb_pipe = _start_xvfb()
    _bench.update(lock=lock, xvfb=xvfb, xvfb_pipe=xvfb_pipe)
    atexit.register(stop)
    env = _base_env(display)
    _bench["env"] = env
    # A server left over from an interrupted run would keep the old settings.
    _stop_server(env)
    made = False
    if os.environ.get("BRIVEL_WINE_FRESH") or not _prefix_ready():
        _make_prefix(env)
        made = True
    _restore_prefix()
    # One server for the whole bench, started here with TZ set. It stays a while after its
    # last program ends, so that the tests share it but a killed test run does not leave it
    # for good. It forks into the background: its output must not be a pipe that we wait on.
    server = subprocess.Popen(["wineserver", f"-p{persist}"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_progressing(server, "starting the Wine server")
    print(f"winebench ({ARCH}): display {display}, prefix {'made' if made else 'reused'} "
          f"in {time.monotonic() - t0:.1f} s", file=sys.stderr, flush=True)
    return env


def xvfb_pid():
    """The process id of the bench's X server, None while the bench is stopped (the
    benchmark reads its CPU time)."""
    return _bench["xvfb"].pid if _bench else None


def stop():
    """Stops the wineserver and Xvfb; safe to call twice."""
    if not _bench:
        return
    env = _bench.get("env")
    if env:
        _stop_server(env)
    xvfb = _bench.get("xvfb")
    if xvfb and xvfb.poll() is None:
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
    if "xvfb_pipe" in _bench:
        os.close(_bench["xvfb_pipe"])
    lock = _bench.get("lock")
    if lock:
        lock.close()
    _bench.clear()


# ---- running a program under the driver --------------------------------------------------

@dataclass
class Run:
    records: list                     # every JSON record, in order
    windows: list                     # the "window" records, each with its "actions"
    exit_code: object                 # the program's exit code; None when killed or not run
    timed_out: bool
    steps_left: int                   # script steps that no window used
    errors: list                      # the driver's error messages
    other_output: str = ""            # anything else on the driver's output (crash dumps)
    seconds: float = 0.0

    @property
    def boxes(self):
        return [w for w in self.windows if w["kind"] == "msgbox"]

    @property
    def dialogs(self):
        return [w for w in self.windows if w["kind"] == "dialog"]

    def actions(self, step):
        """The action records of a script step (its line as written, or its end, such as
        "report owner"), in order."""
        return [r for r in self.records if r["event"] == "action" and r["action"].endswith(step)]

    def reported_by(self, step):
        """The record right after each action of a reporting step ("report", "report
        owner"): the window as that step saw it."""
        return [after for before, after in zip(self.records, self.records[1:])
                if before["event"] == "action" and before["action"].endswith(step)]

    def summary(self):
        """Short text for assertion messages."""
        lines = [f"exit {self.exit_code}, timed out {self.timed_out}, steps left {self.steps_left}"]
        for w in self.windows:
            head = f"  [{w['seq']}] {w['kind']} {w['caption']!r}"
            if w["kind"] == "msgbox":
                head += f" {w['text']!r} icon={w['icon']} buttons={w['buttons']}"
            else:
                head += " " + " ".join(f"{c['id']}={c['text']!r}" for c in w["controls"]
                                       if c["visible"] and c["text"])
            lines.append(head + f" -> {[a['action'] for a in w['actions']]}")
        lines += [f"  error: {e}" for e in self.errors]
        if self.other_output.strip():
            lines.append("  output: " + self.other_output.strip()[-1500:])
        return "\n".join(lines)


def control(window, ident):
    """The control record with this id in a window record, or None."""
    for c in window["controls"]:
        if c["id"] == ident:
            return c
    return None


def run(program, *args, script=(), timeout=30, cwd=None, cmdline=None, env=None,
        default=None, dll_overrides=None):
    """Runs PROGRAM (a Unix path) with ARGS under the driver and returns a Run.

    script: the driver's script lines (see driver.cpp). timeout: seconds before the driver
    kills the program. cwd: the Unix folder the driver starts in (the program inherits it).
    cmdline: the program's exact command line. env: variables for the program (None value
    removes one). default: answer for windows without a step ("cancel", "ok", "none").
    dll_overrides: more of Wine's library overrides ("shell32=n,b"), which Wine reads from
    the environment it starts with. Scripts are written with UTF-8 and the driver's records
    come back as dicts."""
    # A Windows path ("A:\\SETUP.EXE", on a drive the script mounts) is taken as it is.
    windows_path = len(program) > 2 and program[1] == ":"
    require(DRIVER, *([] if windows_path else [program]))
    wine_env = start()
    if dll_overrides:
        wine_env = dict(wine_env, WINEDLLOVERRIDES=wine_env["WINEDLLOVERRIDES"] + ";" + dll_overrides)
    timeout *= SLOW
    lines = [f"timeout {timeout}"]
    if default:
        lines.append(f"default {default}")
    if cmdline is not None:
        lines.append(f"cmdline {cmdline}")
    for name, value in (env or {}).items():
        lines.append(f"env {name}={'' if value is None else value}")
    lines += list(script)
    if any("\n" in line or "\r" in line for line in lines):
        raise BenchError("a script step is one line")
    os.makedirs(WORK, exist_ok=True)
    script_path = os.path.join(WORK, f"script-{os.getpid()}.txt")
    with open(script_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    cmd = [WINE, DRIVER, winpath(script_path), "--", program if windows_path else winpath(program), *args]
    # Output goes to files, not pipes: Wine's helper processes inherit the handles and
    # would hold a pipe open long after the driver has ended.
    out_path = os.path.join(WORK, f"driver-{os.getpid()}.out")
    t0 = time.monotonic()
    with open(out_path, "wb") as out, open(out_path + ".err", "wb") as err:
        try:
            subprocess.run(cmd, env=wine_env, cwd=cwd or WORK, stdin=subprocess.DEVNULL,
                           stdout=out, stderr=err, timeout=timeout + 60 * SLOW)
        except subprocess.TimeoutExpired as e:
            raise BenchError(f"the driver did not end: {cmd}") from e
    seconds = time.monotonic() - t0
    with open(out_path, "rb") as f:
        stdout = f.read()
    with open(out_path + ".err", "rb") as f:
        stderr = f.read()
    # Without a display Wine cannot make windows and every box would silently "pass".
    if _bench["xvfb"].poll() is not None:
        raise BenchError("the X display went away: " + stderr.decode(errors="replace")[-500:])
    records, other = [], []
    for raw in stdout.decode("utf-8", errors="replace").splitlines():
        line = raw.rstrip("\r")
        if line.startswith("{"):
            try:
                records.append(json.loads(line))
                continue
            except json.JSONDecodeError:
                pass
        other.append(line)
    windows, by_seq = [], {}
    for r in records:
        if r["event"] == "window":
            r["actions"] = []
            windows.append(r)
            by_seq[r["seq"]] = r
        elif r["event"] == "action" and r["seq"] in by_seq:
            by_seq[r["seq"]]["actions"].append(r)
    exits = [r for r in records if r["event"] == "exit"]
    if not exits:
        raise BenchError("the driver reported no exit:\n" + stdout.decode(errors="replace")
                         + stderr.decode(errors="replace"))
    return Run(records=records, windows=windows, exit_code=exits[-1]["code"],
               timed_out=any(r["event"] == "timeout" for r in records),
               steps_left=exits[-1]["steps_left"],
               errors=[r["message"] for r in records if r["event"] == "error"]
               + [a["error"] for w in windows for a in w["actions"] if not a["ok"]],
               other_output="\n".join(other), seconds=seconds)


# ---- self-extractors ---------------------------------------------------------------------

def write_files(folder, files):
    """Writes {relative path with "/": bytes} below folder, making the folders on the way."""
    for name, data in files.items():
        path = os.path.join(folder, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def files_below(folder):
    """{relative path with "/": bytes} of every file below folder (none when it is missing)."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return found


def make_sfx(output, *options):
    """Runs brivel-make with OPTIONS (e.g. "--auto", folder) writing OUTPUT; returns OUTPUT."""
    require(MAKE, STUB)
    cmd = [MAKE, "--stub", STUB, "-o", output, *options]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise BenchError(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr}")
    return output


SFX_MARKER = b"KVT\x01sfx\x02"
# SfxHeader fields by name: offset from the marker and struct format (little-endian).
HEADER_FIELDS = {
    "crc": (8, "<I"),
    "coveredLength": (12, "<I"),
    "optionsOffset": (16, "<I"),
    "endRecordOffset": (20, "<I"),
    "totalSize": (24, "<I"),
    "flags": (28, "<I"),
    "completeWord": (42, "<H"),
    "entryPoint": (54, "<I"),
}
HEADER_SIZE = 60


def header_offsets(data):
    """Every position of the header marker in DATA."""
    found, i = [], data.find(SFX_MARKER)
    while i >= 0:
        found.append(i)
        i = data.find(SFX_MARKER, i + 1)
    return found


def find_header(data):
    """File offset of SfxHeader: the first marker, as the stub's own check finds it."""
    i = data.find(SFX_MARKER)
    if i < 0:
        raise BenchError("no SfxHeader marker in the file")
    return i


def read_header(path):
    """The header's fields as a dict (with "offset", the header's file offset)."""
    with open(path, "rb") as f:
        data = f.read()
    at = find_header(data)
    fields = {"offset": at}
    for name, (off, fmt) in HEADER_FIELDS.items():
        fields[name] = struct.unpack_from(fmt, data, at + off)[0]
    return fields


def patch_header(path, **fields):
    """Writes header fields in place. Recomputes nothing: set crc=0 to skip the CRC check."""
    with open(path, "r+b") as f:
        data = f.read()
        at = find_header(data)
        for name, value in fields.items():
            off, fmt = HEADER_FIELDS[name]
            f.seek(at + off)
            f.write(struct.pack(fmt, value))


def patch_bytes(path, offset, data):
    """Overwrites bytes at a file offset (for damage outside the header)."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)
