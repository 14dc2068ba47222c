#!/usr/bin/env python3
"""The emulated PC that runs the 32-bit Windows programs where this machine runs no 32-bit
code: Debian 12 amd64 with i386 as a second architecture and 32-bit Wine, booted in
qemu-system-x86_64 under software emulation.

    x86pc.py build            make the disk image when it is missing (the set-up does this)
    x86pc.py run -- CMD ...   boot it, run CMD in it, print its output, exit with its code
    x86pc.py where            print the image's folder

The image is made once per machine, into a cache outside the work tree
($BRIVEL_X86PC_CACHE, default /var/tmp/brivel-x86pc), in a folder named after a digest of
everything that shapes it (the package list, the package sources, the guest's start-up
script and the Wine prefix recipe), so a second run only boots. Everything but the boot
runs natively on this machine: debootstrap and apt-get in a chroot, mke2fs -d for the
ext4 disk. The first boot makes the Wine prefixes inside the image; every later boot runs on
a throw-away overlay (snapshot=on), so no run can damage the image.

The build goes in stages, in FOLDER.build until it is complete: the guest's files, the disk
image, the prefixes. A stage once done is kept, so a build that failed or was stopped goes
on where it ended when it is run again (a prefix made in an earlier boot is kept too). No
stage is given up for taking long: the prefixes are waited for while they make progress
(winebench.wait_progressing), and the guest only when it has printed nothing for SILENCE
seconds.

In the guest, the folders a command needs are shared with virtio-9p at the same paths as
here; a small start-up script of ours mounts them, runs the command with its output on
the serial console, writes the exit code to a control folder and powers off.
"""
import fcntl
import hashlib
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

CACHE = os.environ.get("BRIVEL_X86PC_CACHE") or "/var/tmp/brivel-x86pc"
# Bump when the way the image is made changes in a way the inputs below do not show.
IMAGE_RECIPE = "1"
DISK_SIZE = "10G"
# Where the guest keeps the Wine prefix and the tests' scratch files (inside the image).
GUEST_STATE = "/var/lib/brivel"
# How much slower than here a program runs in the guest, roughly: the tests' waits for a
# window to answer or to paint are scaled by it there (a wait for a condition is not).
SLOWDOWN = "6"
# A boot is given up when the guest has printed nothing for this many seconds. While a
# set-up step waits in it, the guest prints a line every minute (winebench.NOTE_SECONDS)
# and decides itself when that step has stalled; the test runs print a line per test.
SILENCE = 1800
# What the 32-bit Wine tests call in the guest, beside Wine itself.
PACKAGES = ["linux-image-amd64", "initramfs-tools", "kmod", "tzdata", "procps",
            "python3", "xvfb", "wine", "wine64", "wine32:i386", "libstdc++6", "zlib1g",
            "zip", "unzip", "p7zip-full", "libarchive-tools", "osslsigncode", "openssl",
            # Wine's bcrypt.dll does AES, SHA-1 and PBKDF2 through GnuTLS, only recommended
            "libgnutls30:i386"]
# The measured settings under which 32-bit Wine runs in TCG: without SMAP, or every 32-bit
# system call return oopses the guest kernel; without the AES instructions, which TCG gets
# wrong for some of their users (7-Zip's AES encrypts every block after the first wrongly
# there), so that every program uses its software AES.
QEMU = ["qemu-system-x86_64", "-accel", "tcg,thread=multi", "-smp", "2", "-m", "4G",
        "-cpu", "max,-smap,-aes,-vaes", "-nodefaults", "-display", "none", "-no-reboot",
        "-serial", "stdio", "-monitor", "none"]

# PID 1 of the guest: mounts what the control folder lists, runs its command, writes the
# exit code and powers off. It never returns (PID 1 must not exit).
INIT_SCRIPT = r"""#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
HOME=/root
export PATH HOME
# The initramfs hands over /proc, /sys and /dev already mounted.
mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sysfs /sys
mountpoint -q /dev || mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
mount -o remount,rw /
modprobe 9pnet_virtio
modprobe 9p
opts=trans=virtio,version=9p2000.L,msize=262144,cache=mmap
mkdir -p /mnt/brivel-control
mount -t 9p -o $opts brivelctl /mnt/brivel-control
while read -r tag path; do
  mkdir -p "$path" && mount -t 9p -o $opts "$tag" "$path"
done < /mnt/brivel-control/mounts
echo "brivel-x86pc: up in $(cut -d' ' -f1 /proc/uptime) s" > /dev/console
cd /
sh /mnt/brivel-control/command > /dev/console 2>&1 < /dev/null
echo $? > /mnt/brivel-control/status
sync
echo o > /proc/sysrq-trigger
sleep 60
"""


class PcError(RuntimeError):
    pass


def _say(text):
    print(f"x86pc: {text}", file=sys.stderr, flush=True)


def _root(cmd):
    return cmd if os.geteuid() == 0 else ["sudo", *cmd]


def _check(cmd, **kw):
    r = subprocess.run(cmd, **kw)
    if r.returncode != 0:
        raise PcError(f"{' '.join(cmd)} failed with exit code {r.returncode}")


# ---- the package sources: the same registry that this machine's apt uses ----------------

def _codename():
    with open("/etc/os-release") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                return line.split("=", 1)[1].strip().strip('"')
    return "bookworm"


def _host_sources():
    """[(uri, suite, components)] of this machine's enabled Debian package sources for its
    own release, in the order apt reads them."""
    code, found = _codename(), []
    files = ["/etc/apt/sources.list"] + sorted(
        os.path.join("/etc/apt/sources.list.d", n) for n in os.listdir("/etc/apt/sources.list.d")
        if n.endswith((".list", ".sources")))
    for path in files:
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            continue
        if path.endswith(".sources"):
            for block in re.split(r"\n\s*\n", text):
                fields = {}
                for line in block.splitlines():
                    if line.startswith("#") or ":" not in line:
                        continue
                    k, v = line.split(":", 1)
                    fields[k.strip().lower()] = v.split()
                if "deb" not in fields.get("types", []) or fields.get("enabled") == ["no"]:
                    continue
                for uri in fields.get("uris", []):
                    for suite in fields.get("suites", []):
                        found.append((uri, suite, fields.get("components", ["main"])))
        else:
            for line in text.splitlines():
                words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
                if len(words) >= 3 and words[0] == "deb":
                    found.append((words[1], words[2], words[3:] or ["main"]))
    ours = [s for s in found if s[1] == code or s[1].startswith(code + "-") or s[1].startswith(code + "/")]
    if not any(s[1] == code for s in ours):
        raise PcError(f"no package source for Debian {code} in this machine's apt sources")
    return ours


def _sources_list():
    return "".join(f"deb {uri} {suite} {' '.join(comps)}\n" for uri, suite, comps in _host_sources())


# ---- the image ----------------------------------------------------------------------------

def _prefix_recipe():
    import winebench
    return f"{winebench.PREFIX_RECIPE}\n{winebench._REGISTRY}"


def image_dir():
    """The cache folder of the image that the current inputs shape."""
    digest = hashlib.sha256("\0".join([
        IMAGE_RECIPE, DISK_SIZE, _codename(), " ".join(PACKAGES), _sources_list(),
        INIT_SCRIPT, _prefix_recipe()]).encode()).hexdigest()[:16]
    return os.path.join(CACHE, digest)


def _ready(folder):
    return os.path.isfile(os.path.join(folder, "ready"))


def _make_rootfs(rootfs):
    code = _codename()
    mirror = next(uri for uri, suite, _ in _host_sources() if suite == code)
    _say(f"debootstrap {code} from {mirror}")
    _check(_root(["debootstrap", "--variant=minbase", code, rootfs, mirror]),
           stdout=subprocess.DEVNULL)
    with open(os.path.join(rootfs, "etc/apt/sources.list"), "w") as f:
        f.write(_sources_list())
    # No service starts inside the chroot.
    policy = os.path.join(rootfs, "usr/sbin/policy-rc.d")
    with open(policy, "w") as f:
        f.write("#!/bin/sh\nexit 101\n")
    os.chmod(policy, 0o755)
    # The initramfs must find the root disk before any module can be loaded from it.
    os.makedirs(os.path.join(rootfs, "etc/initramfs-tools"), exist_ok=True)
    with open(os.path.join(rootfs, "etc/initramfs-tools/modules"), "a") as f:
        f.write("virtio_pci\nvirtio_blk\next4\n")
    mounts = [("proc", ["-t", "proc", "proc"]), ("sys", ["-t", "sysfs", "sysfs"]),
              ("dev", ["--rbind", "/dev"])]
    mounted = []
    try:
        for sub, how in mounts:
            _check(_root(["mount", *how, os.path.join(rootfs, sub)]))
            mounted.append(os.path.join(rootfs, sub))
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C.UTF-8")
        chroot = _root(["chroot", rootfs])
        _check(chroot + ["dpkg", "--add-architecture", "i386"], env=env)
        _check(chroot + ["apt-get", "update", "-qq"], env=env)
        _say(f"installing {len(PACKAGES)} packages in the guest")
        # The i386 maintainer scripts that run 32-bit programs fail here, harmlessly: they
        # are what this machine cannot run. What the guest needs is checked below.
        r = subprocess.run(chroot + ["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                                     *PACKAGES], env=env, stdout=subprocess.DEVNULL)
        if r.returncode != 0:
            subprocess.run(chroot + ["dpkg", "--configure", "-a"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(chroot + ["apt-get", "clean"], env=env)
    finally:
        for path in reversed(mounted):
            subprocess.run(_root(["umount", "-R", "-l", path]))
    for need in ("usr/lib/wine/wine", "usr/lib/wine/wine64", "usr/bin/Xvfb", "usr/bin/python3",
                 "usr/bin/wineserver"):
        if not os.path.exists(os.path.join(rootfs, need)):
            raise PcError(f"the guest has no /{need}: its packages did not install")
    os.remove(policy)
    init = os.path.join(rootfs, "sbin/brivel-init")
    with open(init, "w") as f:
        f.write(INIT_SCRIPT)
    os.chmod(init, 0o755)


def _slowdown():
    return os.environ.get("BRIVEL_WINE_SLOW") or SLOWDOWN


def _locked(folder):
    """The lock of one image's build, held while the returned file is open: a second build
    of the same image waits for the first and then finds it made."""
    lock = open(folder + ".lock", "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        _say("another build of this image is under way: waiting for it")
        fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def build():
    """Makes the image when it is missing; returns its folder. Older images are removed;
    the stages of this one that an earlier build finished are kept."""
    folder = image_dir()
    if _ready(folder):
        return folder
    for tool in ("debootstrap", "qemu-system-x86_64", "mke2fs"):
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            raise PcError(f"missing {tool}: run scripts/setup.sh")
    os.makedirs(CACHE, exist_ok=True)
    with _locked(folder):
        if _ready(folder):
            return folder
        t0 = time.monotonic()
        work = folder + ".build"
        # Older images are of no further use and take gigabytes.
        for name in os.listdir(CACHE):
            if os.path.join(CACHE, name) not in (folder, work, folder + ".lock"):
                _say(f"removing the older image {name}")
                subprocess.run(_root(["rm", "-rf", os.path.join(CACHE, name)]))
        if os.path.isfile(os.path.join(work, "disk-made")):
            _say(f"going on with the disk image made before in {work}")
            # The guest's files, when a stop came between the disk image and their removal.
            subprocess.run(_root(["rm", "-rf", os.path.join(work, "rootfs")]))
        else:
            _make_disk(work)
            _say(f"image made in {time.monotonic() - t0:.0f} s")
        _make_prefixes(work)
        with open(os.path.join(work, "ready"), "w") as f:
            f.write(time.strftime("%Y-%m-%d %H:%M:%S\n"))
        os.rename(work, folder)
        _say(f"image ready in {folder} after {time.monotonic() - t0:.0f} s")
        return folder


def _make_disk(work):
    """The guest's files (kept once installed, marked by WORK/rootfs-made), then the kernel,
    the initramfs and the ext4 disk image made from them (WORK/disk-made)."""
    rootfs = os.path.join(work, "rootfs")
    if not os.path.isfile(os.path.join(work, "rootfs-made")):
        subprocess.run(_root(["rm", "-rf", work]))
        os.makedirs(work)
        _make_rootfs(rootfs)
        open(os.path.join(work, "rootfs-made"), "w").close()
    boot = os.path.join(rootfs, "boot")
    kernel = sorted(n for n in os.listdir(boot) if n.startswith("vmlinuz-"))[-1]
    version = kernel[len("vmlinuz-"):]
    shutil.copy(os.path.join(boot, kernel), os.path.join(work, "vmlinuz"))
    shutil.copy(os.path.join(boot, "initrd.img-" + version), os.path.join(work, "initrd.img"))
    _say("writing the ext4 disk image")
    # Tables initialised now: a guest powered off early must not leave them half done.
    _check(_root(["mke2fs", "-q", "-t", "ext4", "-F", "-L", "brivel-root",
                  "-E", "lazy_itable_init=0,lazy_journal_init=0", "-d", rootfs,
                  os.path.join(work, "disk.img"), DISK_SIZE]))
    open(os.path.join(work, "disk-made"), "w").close()
    subprocess.run(_root(["rm", "-rf", rootfs]))


def _make_prefixes(work):
    """The one boot that writes the image: the Wine prefixes, made once, kept for every run
    (the 64-bit one for the bench, which times both builds there). A prefix that an earlier
    boot made is kept; one it left half made is made anew."""
    log = os.path.join(work, "prefixes.log")
    _say(f"making the Wine prefixes in the guest (its output also goes to {log})")
    make = "import winebench; winebench.start(); winebench.stop()"
    try:
        code = _boot(work, ["sh", "-c", f'BRIVEL_WINE_ARCH=x86 python3 -c "{make}" && '
                                        f'BRIVEL_WINE_ARCH=x64 python3 -c "{make}"'],
                     shares=[HERE], snapshot=False, stall=SILENCE, cwd=HERE, log=log,
                     env={"BRIVEL_WINE_STATE": GUEST_STATE, "BRIVEL_WINE_SLOW": _slowdown()})
        if code != 0:
            raise PcError(f"making the Wine prefixes in the guest failed (exit code {code})")
    except PcError as e:
        raise PcError(f"{e}; the guest's output is in {log}. The disk image is kept: running "
                      f"scripts/setup.sh --tests again (scripts/test.sh runs it) boots it once "
                      f"more and makes only the prefixes still missing") from None


# ---- booting ------------------------------------------------------------------------------

def _shell_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def _boot(image, command, shares, snapshot=True, limit=None, stall=None, env=None, cwd=None,
          out=None, log=None):
    """Boots IMAGE, runs COMMAND (a list) in it with SHARES mounted at their own paths and
    its output written to OUT (default: our standard output), and as it comes to the file
    LOG, where a long run can be watched; returns its exit code. The guest is stopped after
    LIMIT seconds in all, or once it has printed nothing for STALL seconds (None: no such
    limit)."""
    out = out or sys.stdout
    watch = open(log, "w") if log else None
    control = tempfile.mkdtemp(prefix="brivel-x86pc-")
    try:
        shares = sorted({os.path.realpath(s) for s in shares})
        with open(os.path.join(control, "mounts"), "w") as f:
            for i, path in enumerate(shares):
                f.write(f"share{i} {path}\n")
        lines = [f"export {k}={_shell_quote(v)}" for k, v in (env or {}).items()]
        lines += [f"cd {_shell_quote(cwd or '/')}", " ".join(_shell_quote(w) for w in command)]
        with open(os.path.join(control, "command"), "w") as f:
            f.write("\n".join(lines) + "\n")
        disk = f"file={os.path.join(image, 'disk.img')},if=virtio,format=raw,cache=unsafe"
        if snapshot:
            disk += ",snapshot=on"
        cmd = QEMU + ["-kernel", os.path.join(image, "vmlinuz"),
                      "-initrd", os.path.join(image, "initrd.img"),
                      "-append", "root=/dev/vda rw console=ttyS0 quiet loglevel=3 panic=-1 "
                                 "init=/sbin/brivel-init",
                      "-drive", disk]
        for i, path in enumerate([control] + shares):
            tag = "brivelctl" if i == 0 else f"share{i - 1}"
            cmd += ["-virtfs", f"local,path={path},mount_tag={tag},security_model=none,id=fs{i}"]

        def show(raw):
            line = raw.decode(errors="replace").replace("\r", "")
            out.write(line)
            out.flush()
            if watch:
                watch.write(line)
                watch.flush()

        t0 = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        stopped = None
        try:
            fd, pending, heard = proc.stdout.fileno(), b"", t0
            while True:
                now = time.monotonic()
                if limit is not None and now - t0 >= limit:
                    stopped = f"the guest did not finish within {limit} s"
                    break
                if stall is not None and now - heard >= stall:
                    stopped = (f"the guest printed nothing for {stall} s (after {now - t0:.0f} s "
                               f"in all)")
                    break
                waits = ([t0 + limit - now] if limit is not None else []) + (
                    [heard + stall - now] if stall is not None else [])
                ready, _, _ = select.select([fd], [], [], min(waits) if waits else None)
                if not ready:
                    continue
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                heard = time.monotonic()
                *lines, pending = (pending + chunk).split(b"\n")
                for raw in lines:
                    show(raw + b"\n")
            if pending:
                show(pending)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL if stopped else signal.SIGTERM)
            proc.wait()
            proc.stdout.close()
        _say(f"guest ran {time.monotonic() - t0:.0f} s")
        if stopped:
            raise PcError(stopped)
        try:
            with open(os.path.join(control, "status")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            raise PcError(f"the guest ended without an exit code (qemu exit code {proc.returncode})")
    finally:
        shutil.rmtree(control, ignore_errors=True)
        if watch:
            watch.close()


def emulation_reason(unavailable):
    """Why the 32-bit build runs in the emulated PC here, or None where it does not: in the
    guest itself, and under BRIVEL_WINE_NO32, never. UNAVAILABLE() tells why this machine
    cannot run it itself (None where it can); it is asked only when the switch is off."""
    if os.environ.get("BRIVEL_WINE_GUEST") or os.environ.get("BRIVEL_WINE_NO32"):
        return None
    if os.environ.get("BRIVEL_WINE_EMULATE"):
        return "BRIVEL_WINE_EMULATE is set"
    return unavailable()


def guest_env(build, **more):
    """The environment of a test or bench command in the guest, on the build folder BUILD."""
    return dict(more, BRIVEL_WINE_GUEST="1", BRIVEL_WINE_STATE=GUEST_STATE, BRIVEL_BUILD=build,
                PYTHONDONTWRITEBYTECODE="1",
                BRIVEL_WINE_SLOW=_slowdown())


def run(command, shares, limit=None, env=None, cwd=None, out=None, log=None):
    """Boots the image (made first when missing) on a throw-away overlay and runs COMMAND,
    which is stopped after LIMIT seconds in all when given, and when it has printed nothing
    for SILENCE seconds."""
    return _boot(build(), command, shares, snapshot=True, limit=limit, stall=SILENCE, env=env,
                 cwd=cwd, out=out, log=log)


def main():
    args = sys.argv[1:]
    try:
        if args == ["build"]:
            build()
        elif args == ["where"]:
            print(image_dir())
        elif len(args) >= 3 and args[0] == "run" and args[1] == "--":
            sys.exit(run(args[2:], shares=[os.getcwd()], cwd=os.getcwd()))
        else:
            sys.exit("usage: x86pc.py build | where | run -- COMMAND ...")
    except PcError as e:
        sys.exit(f"x86pc: {e}")


if __name__ == "__main__":
    main()
