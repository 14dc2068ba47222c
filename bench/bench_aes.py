#!/usr/bin/env python3
"""What AES costs at extraction: the same files made into two self-extractors by brivel-make,
one plain and one with --encrypt aes256 (the same deflated data, encrypted), timed in one
run, alternating, and the ratio of their medians printed per program:

 - brivel-extract on Linux (libcrypto), and 7-Zip on the same files for comparison;
 - under 64-bit Wine (CNG, which Wine's bcrypt serves through GnuTLS): the self-extractor
   itself, unattended (/auto FOLDER) on a virtual display with the password typed into its
   password dialog by the Wine tests' driver, and brivel-extract for Windows.

Two sets of the same bytes: the extraction bench's corpus (bench/make_corpus.sh, about
200 MB in thousands of files) and the same bytes cut into ten large files. Every AES entry
costs a key derivation (PBKDF2-HMAC-SHA1, 1000 rounds, as the format fixes it) on top of
the decryption, so the two sets tell the cost per entry from the cost per megabyte.

A program, not a test: nothing here passes or fails on time. Every run must end with 0 and
leave exactly the set's files (compared after the clock stops), else the bench stops and
names the run.

Usage: bench/bench_aes.py [--no-windows] [BUILD]   (BENCH_ROUNDS rounds, default 3)"""
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASSWORD = "bench pass"
LARGE_FILES = 10


def fail(message):
    print("bench: " + message, file=sys.stderr)
    sys.exit(1)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()


def tree(root):
    """{path below root: digest} of every file."""
    return {os.path.relpath(os.path.join(top, n), root): digest(os.path.join(top, n))
            for top, _, names in os.walk(root) for n in names}


def large_set(corpus, folder):
    """The corpus's bytes, in the order of its sorted paths, cut into LARGE_FILES files."""
    if os.path.isdir(folder):
        return
    paths = sorted(os.path.join(top, n) for top, _, names in os.walk(corpus) for n in names)
    total = sum(os.path.getsize(p) for p in paths)
    os.makedirs(folder)
    size, part, out, written = -(-total // LARGE_FILES), 0, None, 0
    for p in paths:
        with open(p, "rb") as f:
            data = f.read()
        while data:
            if out is None or written == size:
                if out:
                    out.close()
                out, written, part = open(os.path.join(folder, "part%02d.bin" % part), "wb"), 0, part + 1
            n = min(len(data), size - written)
            out.write(data[:n])
            written += n
            data = data[n:]
    out.close()


def main():
    args = sys.argv[1:]
    windows = "--no-windows" not in args
    args = [a for a in args if a != "--no-windows"]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    rounds = int(os.environ.get("BENCH_ROUNDS") or 3)
    make, extract = os.path.join(build, "tools", "make", "brivel-make"), os.path.join(build, "brivel-extract")
    stub = os.path.join(build, "win64", "brivel-sfx64.exe")
    for path in (make, extract, stub):
        if not os.path.exists(path):
            fail(f"missing {path}: build first (cmake --build {build})")
    work = os.path.join(build, "bench")
    corpus = os.path.join(work, "corpus")
    if not os.path.isdir(corpus):
        subprocess.run(["sh", os.path.join(ROOT, "bench", "make_corpus.sh"), corpus], check=True)
    large = os.path.join(work, "aes-large")
    large_set(corpus, large)
    sets = {"corpus": corpus, "large": large}

    # The self-extractors, made again when the builder or the stub is newer.
    env = dict(os.environ, BRIVEL_BENCH_PASSWORD=PASSWORD)
    files = {}
    for name, folder in sets.items():
        for kind, options in (("plain", []), ("aes256", ["--encrypt", "aes256", "--password-env", "BRIVEL_BENCH_PASSWORD"])):
            path = os.path.join(work, f"aes-bench-{name}-{kind}.exe")
            if not os.path.exists(path) or os.path.getmtime(path) < max(os.path.getmtime(make), os.path.getmtime(stub)):
                print(f"making {os.path.basename(path)}", file=sys.stderr)
                subprocess.run([make, "--stub", stub, "-o", path, *options, folder], env=env, check=True)
            files[name, kind] = path

    # Output on a tmpfs where there is one; reached through a link that Wine can name.
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else work
    out_root = tempfile.mkdtemp(prefix="brivel-aes-bench-", dir=shm)
    link = tempfile.mkdtemp(prefix="brivel-aes-bench-")
    os.symlink(out_root, os.path.join(link, "out"))
    out = os.path.join(link, "out", "files")
    try:
        programs = {"brivel-extract, Linux": None, "7-Zip, Linux": None}
        wb = None
        if windows:
            os.environ["BRIVEL_WINE_ARCH"] = "x64"
            os.environ.setdefault("BRIVEL_BUILD", build)
            sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
            import winebench as wb
            why = wb.unavailable()
            if why:
                print(f"skip: Wine x64: {why}", file=sys.stderr)
                wb = None
            else:
                programs["self-extractor x64, Wine"] = None
                programs["brivel-extract-win64, Wine"] = None

        def run(program, path, aes, expected):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            password = ["-p", PASSWORD] if aes else []
            start = time.monotonic()
            if program.startswith("brivel-extract, Linux"):
                r = subprocess.run([extract, "-o", "-d", out, *password, path], capture_output=True)
                code, text = r.returncode, r.stderr
            elif program.startswith("7-Zip"):
                r = subprocess.run(["7z", "x", "-tzip", "-y", "-o" + out, "-p" + PASSWORD, path], capture_output=True)
                code, text = r.returncode, r.stdout + r.stderr
            elif program.startswith("brivel-extract-win64"):
                r = subprocess.run([wb.WINE, wb.EXTRACT, "-o", "-d", wb.winpath(out), *password, wb.winpath(path)],
                                   env=wb.start(), capture_output=True, cwd=out)
                code, text = r.returncode, r.stdout + r.stderr
            else:
                # The dialog and the Meter are left alone; the password dialog gets the password.
                steps = [f"on \"Brivel Self-Extractor - Password\" keys 402 {PASSWORD}", "press 1"] if aes else []
                r = wb.run(path, "/auto", wb.winpath(out), script=steps, timeout=600, default="none")
                code, text = r.exit_code, r.summary().encode()
            ms = (time.monotonic() - start) * 1000
            if code != 0:
                fail(f"{program} failed on {os.path.basename(path)} ({code}): {text.decode(errors='replace')[-500:]}")
            if tree(out) != expected:
                fail(f"{program} ended with 0 on {os.path.basename(path)}, but its output is not the set's files")
            return ms

        results = {}
        for name, folder in sets.items():
            expected = tree(folder)
            keys = [(p, kind) for p in programs for kind in ("plain", "aes256")]
            for program in programs:  # once untimed: the first start of Wine costs more
                run(program, files[name, "plain"], False, expected)
            times = {k: [] for k in keys}
            for r in range(rounds):
                for program, kind in keys[r % len(keys):] + keys[:r % len(keys)]:
                    times[program, kind].append(run(program, files[name, kind], kind == "aes256", expected))
            for k, values in times.items():
                results[(name,) + k] = statistics.median(values)
            print(f"{name}: {rounds} rounds done", file=sys.stderr)
    finally:
        shutil.rmtree(link, ignore_errors=True)
        shutil.rmtree(out_root, ignore_errors=True)

    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print(f"Brivel AES bench on {cpu}: medians of {rounds} rounds, ms")
    for name, folder in sets.items():
        count = sum(len(n) for _, _, n in os.walk(folder))
        size = sum(os.path.getsize(os.path.join(t, n)) for t, _, names in os.walk(folder) for n in names)
        print(f"\n{name}: {size / 1e6:.1f} MB in {count} files")
        print(f"| {'program':30} | {'plain':>8} | {'AES-256':>8} | {'AES / plain':>11} |")
        print(f"|{'-' * 32}|{'-' * 10}|{'-' * 10}|{'-' * 13}|")
        for program in programs:
            plain, aes = results[name, program, "plain"], results[name, program, "aes256"]
            print(f"| {program:30} | {plain:8.0f} | {aes:8.0f} | {aes / plain:11.2f} |")


if __name__ == "__main__":
    main()
