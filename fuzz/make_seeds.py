#!/usr/bin/env python3
"""Writes the seed inputs of the walk target's options mode and of the span target from
real files: a small folder zipped by Info-ZIP zip, made into self-extractors and spanned
sets by brivel-make, then taken apart into the targets' input layouts (see the comments at
the top of walk_fuzz.cpp and span_fuzz.cpp). The stub itself is left out: the targets put
a header of their own in front. The encrypted seeds differ from one making to the next:
zip draws the encryption header at random.

Usage: python3 fuzz/make_seeds.py [build folder]   (needs brivel-make and the stubs built)
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
MAKE = os.path.join(BUILD, "tools", "make", "brivel-make")
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

MARKER = b"KVT\x01sfx\x02"
SFXF = {"title": 0x10, "startup-ask": 0x80000, "startup-okcancel": 0x100000, "caption": 0x40000,
        "overwrite": 0x2, "encrypted": 0x100, "crc-skips-headers": 0x800, "auto": 0x200}
# The walk target's flag byte, bit by bit (OPTION_FLAGS in walk_fuzz.cpp).
OPTION_FLAGS = ["title", "startup-ask", "startup-okcancel", "caption", "overwrite", "encrypted",
                "crc-skips-headers", "auto"]
SET_LABEL = 0xFF  # span target: a label length above 32 keeps the set's own label


def header(exe):
    """The SfxHeader fields of a self-extractor: (coveredLength, optionsOffset, flags)."""
    at = exe.index(MARKER)
    _, covered, options, _, _, flags = struct.unpack_from("<6I", exe, at + 8)
    return covered, options, flags


def make(tmp, name, source, *switches):
    out = os.path.join(tmp, name)
    subprocess.run([MAKE, "-o", out, *switches, source], check=True, stdout=subprocess.DEVNULL)
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)
    print(f"{target}/{name}: {len(data)} bytes")


def source_folder(tmp):
    """A folder with a text that deflates, bytes that are stored, and an empty folder."""
    top = os.path.join(tmp, "src")
    os.makedirs(os.path.join(top, "data", "empty"))
    rng = random.Random(16)
    files = {
        "readme.txt": b"".join(b"line %d of the readme\n" % i for i in range(60)),
        "data/noise.bin": bytes(rng.randrange(256) for _ in range(700)),
    }
    for name, data in files.items():
        with open(os.path.join(top, name), "wb") as f:
            f.write(data)
    for folder, dirs, names in os.walk(top):
        for n in dirs + names:
            os.utime(os.path.join(folder, n), (1700000000, 1700000000))
    return top


def zipped(tmp, top, name, *switches):
    out = os.path.join(tmp, name)
    subprocess.run(["zip", "-q", "-X", "-r", *switches, out, "."], cwd=top, check=True)
    return out


def walk_seed(exe, mode, flags=None):
    """The walk target's input for a single self-extractor with its options block."""
    covered, options, header_flags = header(exe)
    flags = header_flags if flags is None else flags
    picks = sum(1 << i for i, f in enumerate(OPTION_FLAGS) if flags & SFXF[f])
    block = exe[options:covered]
    return bytes([mode | 16, picks]) + struct.pack("<H", len(block)) + block + exe[covered:]


def span_seed(mode, block, parts, label=None, answers=0):
    """The span target's input: the options block and the stream cut into parts."""
    label_field = bytes([SET_LABEL]) if label is None else bytes([len(label)]) + label
    cuts = b"".join(struct.pack("<H", len(p)) for p in parts[:-1])
    return (bytes([mode | 16, answers]) + label_field + bytes([len(parts) - 1]) + cuts +
            struct.pack("<H", len(block)) + block + b"".join(parts))


def disk_set(tmp, name, source, exe_disks, extra_room):
    """A set of two disks as brivel-make writes it: disk 1 holds the self-extractor and
    extra_room bytes of the stream (more with .EXE disks, up to the file alignment).
    Returns the options block and each disk's part of the stream."""
    single = read(make(tmp, name + "-single.exe", source))
    covered, _, _ = header(single)
    exe_size = (covered + 511) // 512 * 512
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    kind = ["--span-exe"] if exe_disks else []
    make(folder, "SETUP.EXE", source, "--title", "Disk set", "--span-size", str(exe_size + extra_room), *kind)
    disks = sorted(d for d in os.listdir(folder) if d.startswith("disk"))
    exe = read(os.path.join(folder, "disk1", "SETUP.EXE"))
    covered, options, _ = header(exe)
    parts = []
    for d in disks:
        files = os.listdir(os.path.join(folder, d))
        part = read(os.path.join(folder, d, "SETUP.EXE" if exe_disks else "SETUP.ZIP"))
        parts.append(part[covered:] if d == "disk1" and exe_disks else part)
        assert len(files) == (2 if d == "disk1" and not exe_disks else 1), files
    assert len(parts) == 2, "the set should take two disks"
    return exe[options:covered], parts


def recut(stream, cuts):
    edges = [0] + cuts + [len(stream)]
    return [stream[a:b] for a, b in zip(edges, edges[1:])]


def main():
    if not os.access(MAKE, os.X_OK):
        sys.exit(f"make_seeds: no brivel-make in {BUILD}; build first")
    tmp = tempfile.mkdtemp(prefix="brivel-seeds-")
    try:
        top = source_folder(tmp)
        plain = zipped(tmp, top, "plain.zip")
        secret = zipped(tmp, top, "secret.zip", "-P", "pw")

        # Options blocks as the builder writes them, with each way the start-up message ends.
        asked = read(make(tmp, "asked.exe", plain, "--folder", "Demo files", "--title", "Demo",
                          "--message", "Unpack the demo?", "--info", "A demo set", "--startup-ask"))
        write("walk", "options-startup-yes", walk_seed(asked, 0))
        write("walk", "options-startup-no", walk_seed(asked, 4))
        okcancel = read(make(tmp, "okcancel.exe", secret, "--password", "pw", "--message", "Ready?",
                             "--startup-ask", "--startup-okcancel", "--caption", "--overwrite"))
        write("walk", "options-okcancel-encrypted", walk_seed(okcancel, 2))
        shown = read(make(tmp, "shown.exe", plain, "--message", "Note this", "--folder", "."))
        write("walk", "options-message-only", walk_seed(shown, 0))
        # A block whose last string has no terminator: start-up refuses the file.
        damaged = bytearray(walk_seed(shown, 0))
        covered, options, _ = header(shown)
        damaged[4 + covered - options - 1] = ord("x")
        write("walk", "options-unterminated", bytes(damaged))

        # Spanned sets as the builder cuts them, then the same streams cut elsewhere.
        block, parts = disk_set(tmp, "zipset", plain, False, 300)
        write("span", "zip-disks", span_seed(0, block, parts))
        block, parts = disk_set(tmp, "exeset", secret, True, 200)
        write("span", "exe-disks-encrypted", span_seed(4 | 2, block, parts))
        stream = b"".join(parts)
        # Inside deflated data, in a local header, right after the spanning signature.
        write("span", "exe-disks-four", span_seed(4 | 2, block, recut(stream, [4, 400, 417])))
        write("span", "exe-disks-test-run", span_seed(4 | 8 | 2, block, recut(stream, [700])))
        # Start-up finds another disk, then one without a usable label.
        write("span", "label-other-disk", span_seed(4 | 2, block, parts, b"PKBACK#.002"))
        write("span", "label-none", span_seed(4 | 2, block, parts, b""))
        # Labels that name no disk: a number too large, no number, too long to read.
        write("span", "label-number-too-large", span_seed(4 | 2, block, parts, b"PKBACK# 65535"))
        write("span", "label-no-number", span_seed(4 | 2, block, parts, b"PKBACK#.x"))
        write("span", "label-unreadable", span_seed(4 | 2, block, parts, b"PKBACK# 001" + b" " * 21))
        # The second disk is there, but without its file.
        write("span", "second-disk-empty", span_seed(4 | 64 | 2, block, parts))
        # No changer. A foreign label: Retry, then Ignore at each prompt take the disk in
        # the drive as disk 1 (twice at start-up, once in the run) until the script ends.
        write("span", "no-changer-foreign-label", span_seed(4 | 32 | 2, block, parts, b"BACKUP", 0b00_00_00_01))
        # Disk 1's label: the second disk is never put in, so OK asks again until the
        # script ends.
        write("span", "no-changer-disk-two", span_seed(4 | 32 | 2, block, parts, b"PKBACK# 001", 0b10_10_10_10))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
