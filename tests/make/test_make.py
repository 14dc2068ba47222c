#!/usr/bin/env python3
"""brivel-make end to end: archives from many writers, the finished file's layout and
checks, options and flags, and every refusal.

Needs BRIVEL_MAKE (the builder) and BRIVEL_STUB (the stub, 32-bit or 64-bit: the tests run
once for each) in the environment.
The finished files are read back independently: the header by its marker, the stub's own
CRC check, the PE CheckSum, the section table, and the stub's front-to-back archive walk,
which uses each local header as it stands.
"""
import array
import hashlib
import io
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import warnings
import zipfile
import zlib

MAKE = os.environ.get("BRIVEL_MAKE", "")
STUB = os.environ.get("BRIVEL_STUB", "")

MARKER = b"KVT\x01sfx\x02"
FLAGS = {
    "--overwrite": 0x2, "--encrypted": 0x100, "--auto": 0x200, "--crc-skips-headers": 0x800,
    "--spanned": 0x1000, "--span-exe": 0x8000, "--caption": 0x40000, "--startup-ask": 0x80000,
    "--startup-okcancel": 0x100000,
}
SFXF_TITLE, SFXF_ENCRYPTED, SFXF_CRC_SKIPS_HEADERS = 0x10, 0x100, 0x800
FIXED_MTIME = time.mktime((2021, 6, 15, 13, 45, 31, 0, 0, -1))


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def make_tree(root):
    """The payload used throughout: text, incompressible data, an empty file and folder."""
    files = {
        "a.txt": b"hello, world\n",
        "sub/seq.txt": b"".join(b"%d\n" % i for i in range(20000)),
        "sub/noise.bin": b"".join(hashlib.sha256(b"%d" % i).digest() for i in range(1250)),
        "sub/zero": b"",
    }
    os.makedirs(os.path.join(root, "empty"))
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            os.utime(os.path.join(dirpath, n), (FIXED_MTIME, FIXED_MTIME))
    return files


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def have(tool):
    return shutil.which(tool) is not None


# --- reading a finished file back ---------------------------------------------------------

def pe_headers_size(b):
    """Signature, file header and optional header: PE32 248 bytes, PE32+ (x86-64) 264."""
    pe = u32(b, 0x3C)
    return 24 + u16(b, pe + 20)


def pe_info(b):
    pe = u32(b, 0x3C)
    count = u16(b, pe + 6)
    opt = pe + 24
    table = pe + pe_headers_size(b)
    sections = []
    for i in range(count):
        s = table + 40 * i
        sections.append(dict(name=b[s:s + 8], vsize=u32(b, s + 8), va=u32(b, s + 12), rawsize=u32(b, s + 16),
                             rawptr=u32(b, s + 20), flags=u32(b, s + 36)))
    return dict(pe=pe, count=count, table=table, magic=u16(b, opt), entry=u32(b, opt + 16), salign=u32(b, opt + 32), falign=u32(b, opt + 36),
                image=u32(b, opt + 56), checksum=u32(b, opt + 64), sections=sections)


def sfx_header(b):
    at = b.index(MARKER)
    names = ["crc", "covered", "options", "end", "total", "flags", "extensions", "r36", "r40", "complete", "r44", "r48",
             "r52", "entry", "r58"]
    values = struct.unpack_from("<IIIIIIIIHHIIHIH", b, at + 8)
    h = dict(zip(names, values))
    h["at"] = at
    return h


def stub_crc(b):
    """The stub's CheckStubCrc: first marker in the covered part, crc field read as 0."""
    h = sfx_header(b)
    block = bytearray(b[:h["covered"]])
    at = block.index(MARKER)
    block[at + 8:at + 12] = bytes(4)
    start = u32(block, 0x3C) + pe_headers_size(b) if h["flags"] & SFXF_CRC_SKIPS_HEADERS else 0
    return zlib.crc32(bytes(block[start:]))


def pe_checksum(b):
    """16-bit one's complement sum of the file's words, CheckSum field as 0, plus length."""
    field = u32(b, 0x3C) + 88
    data = bytearray(b)
    data[field:field + 4] = bytes(4)
    if len(data) % 2:
        data.append(0)
    s = sum(array.array("H", bytes(data)))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s + len(b)


def stub_walk(b, start):
    """The stub's archive walk: records front to back, local headers used as they stand,
    16 bytes passed over after the data when bit 3 is set. Returns the entries and the
    offset of the end record."""
    pos, entries = start, []
    while True:
        sig = b[pos:pos + 4]
        pos += 4
        if sig == b"PK\x03\x04":
            _, flag, method, _, _, crc, csize, usize, nlen, elen = struct.unpack_from("<HHHHHIIIHH", b, pos)
            pos += 26
            name = b[pos:pos + nlen].decode("utf-8" if flag & 0x800 else "cp437")  # as zipfile reads it
            pos += nlen + elen
            data = b[pos:pos + csize]
            pos += csize
            descriptor = None
            if flag & 8:
                descriptor = b[pos:pos + 16]
                pos += 16
            entries.append(dict(name=name, flag=flag, method=method, crc=crc, csize=csize, usize=usize, data=data,
                                descriptor=descriptor))
        elif sig == b"PK\x01\x02":
            nlen, elen, clen = struct.unpack_from("<HHH", b, pos + 24)
            pos += 42 + nlen + elen + clen
        elif sig == b"PK\x05\x06":
            return entries, pos - 4
        else:
            raise AssertionError("the walk meets %r at offset %d" % (sig, pos - 4))


class MakeCase(unittest.TestCase):
    def setUp(self):
        if not (MAKE and os.path.isfile(MAKE) and STUB and os.path.isfile(STUB)):
            self.fail("BRIVEL_MAKE and BRIVEL_STUB must name the builder and the stub")
        self.tmp = tempfile.mkdtemp(prefix="brivel-make-test-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def make(self, source, *options, output=None, stub=True, env=None):
        output = output or self.path("out.exe")
        args = [MAKE, "-o", output] + (["--stub", STUB] if stub else []) + list(options) + [source]
        r = run(args, env=dict(os.environ, **env) if env else None)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stderr, b"")
        with open(output, "rb") as f:
            return f.read()

    def check_finished(self, b, flags_wanted=0):
        """Everything the layout and the integrity checks require of a finished file."""
        with open(STUB, "rb") as f:
            stub = f.read()
        stub_pe = pe_info(stub)
        pe = pe_info(b)
        h = sfx_header(b)
        self.assertEqual(b.count(MARKER, 0, h["covered"]), 1)
        self.assertEqual(h["complete"], 0xFFFF)
        self.assertEqual(h["r44"], 8)
        self.assertEqual([h[k] for k in ("r36", "r40", "r48", "r52", "r58")], [0] * 5)
        self.assertEqual(h["extensions"] & ~1, 0)  # bit 0, UTF-8 texts, is the only one
        self.assertEqual(h["entry"], pe["entry"])
        self.assertEqual(h["entry"], stub_pe["entry"])
        self.assertEqual(h["flags"] & flags_wanted, flags_wanted)
        # Stub, padding to the file alignment, options block, archive, zero padding.
        # The stub's bytes stay as they were but for the fields the builder owns.
        changed = bytearray(b[:len(stub)])
        slot = pe["table"] + 40 * stub_pe["count"]
        for start, end in ((0x28, 0x30), (pe["pe"] + 6, pe["pe"] + 8), (pe["pe"] + 80, pe["pe"] + 84),
                           (pe["pe"] + 88, pe["pe"] + 92), (slot, slot + 40), (h["at"] + 8, h["at"] + 60)):
            changed[start:end] = stub[start:end]
        self.assertEqual(bytes(changed), stub)
        self.assertEqual(h["options"] % pe["falign"], 0)
        self.assertTrue(len(stub) <= h["options"] < len(stub) + pe["falign"])
        self.assertEqual(b[len(stub):h["options"]], bytes(h["options"] - len(stub)))
        self.assertEqual(b[h["options"]:h["covered"]].count(b"\0"), 5)
        self.assertEqual(b[h["covered"] - 1], 0)
        self.assertLessEqual(h["covered"] - h["options"], 1256)
        self.assertEqual(b[h["end"]:h["end"] + 4], b"PK\x05\x06")
        archive_end = h["end"] + 22 + u16(b, h["end"] + 20)
        self.assertEqual(b[archive_end:], bytes(len(b) - archive_end))
        # The payload section, last in the table.
        self.assertEqual(pe["count"], stub_pe["count"] + 1)
        last, before = pe["sections"][-1], pe["sections"][:-1]
        self.assertEqual(before, stub_pe["sections"])
        self.assertEqual(last["name"], b"_brivel_")
        self.assertEqual(last["flags"], 0xE2000040)
        self.assertEqual(last["rawptr"], h["options"])
        self.assertEqual(last["rawptr"] + last["rawsize"], len(b))
        self.assertEqual(last["rawsize"] % pe["falign"], 0)
        self.assertLess(last["rawsize"] - (archive_end - h["options"]), pe["falign"])
        self.assertEqual(last["vsize"], archive_end - h["options"])
        align = lambda v: (v + pe["salign"] - 1) // pe["salign"] * pe["salign"]
        self.assertEqual(last["va"], align(max(s["va"] + (s["vsize"] or s["rawsize"]) for s in before)))
        self.assertEqual(pe["image"], align(last["va"] + last["vsize"]))
        # Both checks hold at once.
        self.assertNotEqual(h["crc"], 0)
        self.assertEqual(stub_crc(b), h["crc"])
        self.assertEqual(pe_checksum(b), pe["checksum"])
        # The stub's walk: local headers hold the real values, descriptors are 16 bytes.
        entries, end = stub_walk(b, h["covered"])
        self.assertEqual(end, h["end"])
        self.assertEqual(h["total"], sum(e["usize"] for e in entries))
        encrypted = any(e["flag"] & 1 for e in entries)
        self.assertEqual(bool(h["flags"] & SFXF_ENCRYPTED), encrypted or bool(flags_wanted & SFXF_ENCRYPTED))
        with zipfile.ZipFile(io.BytesIO(b)) as z:
            central = {i.filename: i for i in z.infolist()}
        self.assertEqual([e["name"] for e in entries], list(central))
        for e in entries:
            c = central[e["name"]]
            self.assertEqual((e["crc"], e["csize"], e["usize"]), (c.CRC, c.compress_size, c.file_size), e["name"])
            if e["descriptor"] is not None:
                self.assertEqual(e["descriptor"], struct.pack("<4sIII", b"PK\x07\x08", c.CRC, c.compress_size,
                                                              c.file_size))
            if not e["flag"] & 1:
                data = e["data"] if e["method"] == 0 else zlib.decompress(e["data"], -15)
                self.assertEqual((zlib.crc32(data), len(data)), (e["crc"], e["usize"]), e["name"])
        return h

    def expect_refusal(self, args, message, output, env=None):
        """Exit 2, one line on stderr holding message, no output file or temporary left.
        Returns the line."""
        r = run([MAKE] + args, env=dict(os.environ, **env) if env else None)
        self.assertEqual(r.returncode, 2, r.stderr)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("brivel-make: "), lines[0])
        self.assertIn(message, lines[0])
        self.assertFalse(os.path.exists(output))
        for folder in {os.path.dirname(output), self.tmp}:
            if os.path.isdir(folder):
                self.assertEqual([n for n in os.listdir(folder) if ".tmp-" in n], [])
        return lines[0]

    def check_contents(self, output, files, password=None):
        pw = ["-P", password] if password else []
        r = run(["unzip", "-t"] + pw + [output])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        for name, data in files.items():
            r = run(["unzip", "-p"] + pw + [output, name])
            self.assertEqual(r.returncode, 0, name)
            self.assertEqual(r.stdout, data, name)


# --- archive writers ------------------------------------------------------------------------

def piped(args, cwd, dest, stdin=None):
    # stdout is a pipe, so the writer cannot seek back: it streams with data descriptors.
    r = subprocess.run(args, cwd=cwd, input=stdin, stdout=subprocess.PIPE, check=True)
    with open(dest, "wb") as f:
        f.write(r.stdout)


def python_zipfile(src, dest):
    with zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as z:
        for dirpath, dirnames, filenames in sorted(os.walk(src)):
            for n in sorted(filenames):
                p = os.path.join(dirpath, n)
                z.write(p, os.path.relpath(p, src))


def python_streamed(src, dest):
    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(dest, "wb") as raw, zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for name in ("a.txt", "sub/seq.txt"):
            with open(os.path.join(src, name), "rb") as f:
                z.writestr(name, f.read())


def descriptor_without_signature(src, dest):
    """Bit 3 with 12-byte descriptors (no signature), as some older writers made them."""
    out, central = bytearray(), bytearray()
    for name in ("a.txt", "sub/seq.txt"):
        with open(os.path.join(src, name), "rb") as f:
            data = f.read()
        packed = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = packed.compress(data) + packed.flush()
        crc, n = zlib.crc32(data), name.encode()
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 8, 8, 0, 0x21, 0, 0, 0, len(n), 0) + n + packed
        out += struct.pack("<III", crc, len(packed), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 8, 8, 0, 0x21, crc, len(packed),
                               len(data), len(n), 0, 0, 0, 0, 0, offset) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), len(out), 0)
    with open(dest, "wb") as f:
        f.write(out + central + end)


def prefixed(src, dest):
    """An archive behind foreign bytes whose offsets do not count them."""
    subprocess.run(["zip", "-q", "-r", "-9", dest + ".zip", "."], cwd=src, check=True)
    with open(dest + ".zip", "rb") as f, open(dest, "wb") as out:
        out.write(b"prefix!" * 100 + f.read())


ALL_FILES = ["a.txt", "sub/seq.txt", "sub/noise.bin", "sub/zero"]

# name, tool needed, writer(src, dest), files expected in the archive, password
WRITERS = [
    ("info-zip stored", "zip", lambda s, d: subprocess.run(["zip", "-q", "-r", "-0", d, "."], cwd=s, check=True),
     ALL_FILES, None),
    ("info-zip deflated", "zip", lambda s, d: subprocess.run(["zip", "-q", "-r", "-9", d, "."], cwd=s, check=True),
     ALL_FILES, None),
    ("info-zip to a pipe", "zip", lambda s, d: piped(["zip", "-q", "-r", "-", "."], s, d), ALL_FILES, None),
    ("info-zip from stdin to a pipe", "zip",
     lambda s, d: piped(["zip", "-q", "-", "-"], s, d, stdin=b"piped data\n" * 100), [], None),
    ("info-zip encrypted", "zip",
     lambda s, d: subprocess.run(["zip", "-q", "-r", "-P", "secret", d, "."], cwd=s, check=True), ALL_FILES, "secret"),
    ("info-zip encrypted to a pipe", "zip", lambda s, d: piped(["zip", "-q", "-r", "-P", "secret", "-", "."], s, d),
     ALL_FILES, "secret"),
    ("bsdtar", "bsdtar", lambda s, d: piped(["bsdtar", "--format", "zip", "-cf", "-", "a.txt", "empty", "sub"], s, d), ALL_FILES, None),
    ("7-zip", "7z", lambda s, d: run(["7z", "a", "-tzip", d, "."], cwd=s, check=True), ALL_FILES, None),
    ("jar", "jar", lambda s, d: run(["jar", "cfM", d, "-C", s, "."], check=True), ALL_FILES, None),
    ("python zipfile", None, python_zipfile, ALL_FILES, None),
    ("python zipfile streamed", None, python_streamed, ["a.txt", "sub/seq.txt"], None),
    ("descriptor without signature", None, descriptor_without_signature, ["a.txt", "sub/seq.txt"], None),
    ("prefixed archive", "zip", prefixed, ALL_FILES, None),
]


class Archives(MakeCase):
    def test_zip_sources(self):
        src = self.path("src")
        files = make_tree(src)
        for name, tool, writer, expected, password in WRITERS:
            with self.subTest(writer=name):
                if tool and not have(tool):
                    self.skipTest(tool + " is not installed")
                source = self.path(name.replace(" ", "_") + ".zip")
                writer(src, source)
                wanted = {n: files[n] for n in expected}
                if name == "info-zip from stdin to a pipe":
                    wanted = {"-": b"piped data\n" * 100}
                for skip_headers in (False, True):
                    options = ["--crc-skips-headers"] if skip_headers else []
                    first = self.make(source, *options)
                    h = self.check_finished(first, SFXF_CRC_SKIPS_HEADERS if skip_headers else 0)
                    self.assertEqual(bool(h["flags"] & SFXF_ENCRYPTED), password is not None)
                    self.check_contents(self.path("out.exe"), wanted, password)
                    self.assertEqual(self.make(source, *options), first, "two builds differ")

    def test_archive_from_a_pipe(self):
        # A pipe (as a shell's process substitution gives) cannot be mapped like a file: it
        # is read whole, and the self-extractor is the one the file gives.
        src = self.path("src")
        files = make_tree(src)
        archive = self.path("source.zip")
        subprocess.run(["zip", "-q", "-r", archive, "."], cwd=src, check=True)
        from_file = self.make(archive)
        pipe = self.path("pipe")
        os.mkfifo(pipe)

        def feed():
            try:
                with open(archive, "rb") as f, open(pipe, "wb") as p:
                    shutil.copyfileobj(f, p)
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        try:
            from_pipe = self.make(pipe)
        finally:
            # A builder that never opened the pipe leaves the feeder waiting for a reader.
            os.close(os.open(pipe, os.O_RDONLY | os.O_NONBLOCK))
            feeder.join()
        self.assertEqual(from_pipe, from_file)
        self.check_contents(self.path("out.exe"), files)

    def test_folder_source(self):
        src = self.path("src")
        files = make_tree(src)
        b = self.make(src)
        self.check_finished(b)
        self.check_contents(self.path("out.exe"), files)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            infos = z.infolist()
        self.assertEqual([i.filename for i in infos],
                         ["a.txt", "empty/", "sub/", "sub/noise.bin", "sub/seq.txt", "sub/zero"])
        methods = {i.filename: i.compress_type for i in infos}
        self.assertEqual(methods["sub/seq.txt"], zipfile.ZIP_DEFLATED)
        self.assertEqual(methods["sub/noise.bin"], zipfile.ZIP_STORED)  # deflate would not shrink it
        self.assertEqual({i.date_time for i in infos}, {(2021, 6, 15, 13, 45, 30)})
        # Reproducible: a copy of the tree made later, in another order, gives the same bytes.
        copy = self.path("copy")
        os.makedirs(copy)
        for name in reversed(sorted(files)):
            os.makedirs(os.path.join(copy, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(os.path.join(src, name), os.path.join(copy, name))
        shutil.copystat(os.path.join(src, "sub"), os.path.join(copy, "sub"))
        shutil.copytree(os.path.join(src, "empty"), os.path.join(copy, "empty"))
        self.assertEqual(self.make(copy, output=self.path("copy.exe")), b)

    def test_times_out_of_dos_range(self):
        src = self.path("src")
        os.makedirs(os.path.join(src, "old"))
        with open(os.path.join(src, "old", "f"), "wb") as f:
            f.write(b"x")
        os.utime(os.path.join(src, "old", "f"), (0, 0))
        self.check_finished(self.make(src))
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(z.getinfo("old/f").date_time, (1980, 1, 1, 0, 0, 0))

    def test_crc_covers_the_pe_checksum(self):
        # Without --crc-skips-headers a changed CheckSum breaks the stub's CRC; with it,
        # the DOS and PE headers may change but the section table may not.
        src = self.path("src")
        make_tree(src)
        with open(STUB, "rb") as f:
            stub = pe_info(f.read())
        section_table = stub["table"] - stub["pe"]  # 248 for a PE32 stub, 264 for PE32+
        for options, offset_from_pe, breaks in ((["--auto"], 88, True), (["--crc-skips-headers"], 88, False),
                                                (["--crc-skips-headers"], section_table - 1, False),
                                                (["--crc-skips-headers"], section_table, True)):
            with self.subTest(options=options, offset=offset_from_pe):
                b = bytearray(self.make(src, *options))
                self.assertEqual(stub_crc(b), sfx_header(b)["crc"])
                b[u32(b, 0x3C) + offset_from_pe] ^= 1
                self.assertEqual(stub_crc(b) != sfx_header(b)["crc"], breaks)


class Options(MakeCase):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_tree(self.src)

    def options_block(self, b):
        h = sfx_header(b)
        return b[h["options"]:h["covered"]].split(b"\0")[:5]

    def test_texts_and_title_flag(self):
        b = self.make(self.src, "--folder", "C:\\Program Files\\Brivel", "--message=Ready?", "--title", "Setup Title",
                      "--info", "-win32 -le -overwrite")
        h = self.check_finished(b, SFXF_TITLE)
        self.assertEqual(self.options_block(b),
                         [b"C:\\Program Files\\Brivel", b"", b"Ready?", b"Setup Title", b"-win32 -le -overwrite"])
        b = self.make(self.src)
        self.assertEqual(self.options_block(b), [b""] * 5)
        self.assertEqual(sfx_header(b)["flags"], 0)
        self.assertEqual(sfx_header(b)["covered"] - sfx_header(b)["options"], 5)

    def test_each_switch_sets_its_flag(self):
        for switch, flag in FLAGS.items():
            with self.subTest(switch=switch):
                self.assertEqual(sfx_header(self.make(self.src, switch))["flags"], flag)
        everything = self.make(self.src, *FLAGS)
        self.check_finished(everything, sum(FLAGS.values()))

    def test_text_limits(self):
        cases = [  # options, accepted
            (["--folder", "f" * 260], True), (["--folder", "f" * 261], False),
            (["--message", "m" * 513], True), (["--message", "m" * 514], False),
            (["--title", "t" * 64], True), (["--title", "t" * 65], False),
            (["--info", "i" * 511], True), (["--info", "i" * 512], False),
            (["--folder", "f" * 260, "--message", "m" * 513, "--title", "t" * 64, "--info", "i" * 414], True),
            (["--folder", "f" * 260, "--message", "m" * 513, "--title", "t" * 64, "--info", "i" * 415], False),
        ]
        for options, accepted in cases:
            with self.subTest(options=[o[:12] for o in options]):
                out = self.path("limits.exe")
                r = run([MAKE, "-o", out, "--stub", STUB] + options + [self.src])
                self.assertEqual(r.returncode, 0 if accepted else 2, r.stderr)
                self.assertEqual(os.path.exists(out), accepted)
                if accepted:
                    with open(out, "rb") as f:
                        self.check_finished(f.read())
                    os.remove(out)

    def test_help_lists_every_option(self):
        r = run([MAKE, "--help"])
        self.assertEqual(r.returncode, 0)
        for option in list(FLAGS) + ["-o", "--stub", "--x64", "--folder", "--message", "--title", "--info",
                                      "--allow-ansi-names", "--span-size", "--sign-ready", "--password", "--help"]:
            self.assertIn(option, r.stdout.decode())

    def test_stub_lookup(self):
        # --stub, then BRIVEL_STUB, then beside the builder, ../win32, ../../win32 (a build
        # tree), ../share/brivel (an installation). With --x64 the same for BRIVEL_STUB64,
        # brivel-sfx64.exe and win64.
        layouts = [([], "BRIVEL_STUB", "bin/brivel-make", "bin/brivel-sfx.exe"),
                   ([], "BRIVEL_STUB", "build/brivel-make", "build/../win32/brivel-sfx.exe"),
                   ([], "BRIVEL_STUB", "b/tools/make/brivel-make", "b/win32/brivel-sfx.exe"),
                   ([], "BRIVEL_STUB", "e/usr/bin/brivel-make", "e/usr/share/brivel/brivel-sfx.exe"),
                   (["--x64"], "BRIVEL_STUB64", "c/brivel-make", "c/brivel-sfx64.exe"),
                   (["--x64"], "BRIVEL_STUB64", "d/tools/make/brivel-make", "d/win64/brivel-sfx64.exe"),
                   (["--x64"], "BRIVEL_STUB64", "f/opt/bin/brivel-make", "f/opt/share/brivel/brivel-sfx64.exe")]
        env = {k: v for k, v in os.environ.items() if k not in ("BRIVEL_STUB", "BRIVEL_STUB64")}
        for options, variable, tool, stub in layouts:
            with self.subTest(layout=tool):
                os.makedirs(os.path.dirname(self.path(tool)), exist_ok=True)
                os.makedirs(os.path.dirname(os.path.normpath(self.path(stub))), exist_ok=True)
                shutil.copy(MAKE, self.path(tool))
                command = [self.path(tool), "-o", self.path("found.exe")] + options + [self.src]
                r = run(command, env=env)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"no stub found", r.stderr)
                self.assertIn(os.path.basename(stub).encode(), r.stderr)
                shutil.copy(STUB, os.path.normpath(self.path(stub)))
                r = run(command, env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = run(command, env=dict(env, **{variable: self.path("missing.exe")}))
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"missing.exe", r.stderr)

    def test_stub_lookup_prefers_the_build_tree(self):
        # The installation's folder is looked in last: a builder with a stub beside it or in
        # ../win32 takes that one even where ../share/brivel holds one too. The file there is
        # no stub at all, so taking it would refuse.
        env = {k: v for k, v in os.environ.items() if k not in ("BRIVEL_STUB", "BRIVEL_STUB64")}
        for root, found in [("p", "bin"), ("q", "win32")]:
            with self.subTest(stub=found):
                for folder in ["bin", "share/brivel", found]:
                    os.makedirs(self.path(root, folder), exist_ok=True)
                shutil.copy(MAKE, self.path(root, "bin/brivel-make"))
                with open(self.path(root, "share/brivel/brivel-sfx.exe"), "wb") as f:
                    f.write(b"not a stub")
                shutil.copy(STUB, self.path(root, found, "brivel-sfx.exe"))
                r = run([self.path(root, "bin/brivel-make"), "-o", self.path("found.exe"), self.src], env=env)
                self.assertEqual(r.returncode, 0, r.stderr)


# --- refusals -------------------------------------------------------------------------------

def patched(data, offset, new):
    b = bytearray(data)
    b[offset:offset + len(new)] = new
    return bytes(b)


class Refusals(MakeCase):
    def test_bad_stubs(self):
        src = self.path("src")
        make_tree(src)
        with open(STUB, "rb") as f:
            stub = f.read()
        pe = pe_info(stub)
        free_slot = pe["table"] + 40 * pe["count"]
        security = pe["pe"] + 24 + (128 if pe["magic"] == 0x10B else 144) + 4
        good = self.path("good.exe")
        self.make(src, output=good)
        with open(good, "rb") as f:
            finished = f.read()
        cases = [
            ("missing", None, "cannot read"),
            ("text", b"just some text\n" * 10, "not a Windows executable"),
            ("no PE signature", patched(stub, pe["pe"], b"NE\0\0"), "not a PE executable"),
            ("machine of the other kind", patched(stub, pe["pe"] + 4, b"\x64\x86" if pe["magic"] == 0x10B else b"\x4c\x01"),
             "not a Windows executable of a kind Brivel makes"),
            ("ARM64", patched(stub, pe["pe"] + 4, b"\x64\xaa"), "not a Windows executable of a kind Brivel makes"),
            ("no marker", stub.replace(MARKER, b"KVT\x01sfx\x03"), "marker was not found"),
            ("marker twice", stub + MARKER, "2 times"),
            ("section table full", patched(stub, free_slot, b"\x01"), "no room for another section header"),
            ("headers too small", patched(stub, pe["pe"] + 84, struct.pack("<I", free_slot + 39)),
             "no room for another section header"),
            ("signed", patched(stub, security, struct.pack("<I", 0x100)), "digital signature"),
            ("finished self-extractor", finished, "already has a payload section"),
        ]
        for name, data, message in cases:
            with self.subTest(stub=name):
                path = self.path("stub-" + name.replace(" ", "_"))
                if data is not None:
                    with open(path, "wb") as f:
                        f.write(data)
                self.expect_refusal(["-o", self.path("x.exe"), "--stub", path, src], message, self.path("x.exe"))

    def test_bad_archives(self):
        src = self.path("src")
        make_tree(src)
        deflated = self.path("deflated.zip")
        subprocess.run(["zip", "-q", "-r", "-9", deflated, "."], cwd=src, check=True)
        with open(deflated, "rb") as f:
            good = f.read()
        end = good.rindex(b"PK\x05\x06")
        central = u32(good, end + 16)
        split64 = self.path("split64", "parts.zip")
        os.makedirs(os.path.dirname(split64))
        subprocess.run(["zip", "-q", "-r", "-fz", "-s", "64k", split64, "."], cwd=src, check=True)
        self.assertTrue(os.path.exists(self.path("split64", "parts.z01")))
        bzip2 = self.path("bzip2.zip")
        subprocess.run(["zip", "-q", "-Z", "bzip2", bzip2, "sub/seq.txt"], cwd=src, check=True)
        # Bytes that are no archive, ending in what looks like the end record of a split
        # set's last part whose central directory lies beyond the file.
        noise = b"".join(hashlib.sha256(b"%d" % i).digest() for i in range(40))
        split_end = struct.pack("<IHHHHIIH", 0x06054B50, 1, 1, 1, 2, 46, 5000, 0)
        cases = [
            ("not a zip", b"\x00" * 100, "no end of central directory record"),
            ("empty file", b"", "no end of central directory record"),  # there is nothing to map
            ("noise ending in a split set's end record", noise + split_end,
             "is not a ZIP archive (it has no sound end of central directory record)"),
            ("last part of a split archive alone", SPLIT[1],
             "last_part_of_a_split_archive_alone.zip looks like the last part of a split archive, but " +
             self.path("last_part_of_a_split_archive_alone.z01") + " is missing"),
            ("truncated", good[:len(good) // 2], "no end of central directory record"),
            ("cut data", good[:40] + good[central:], "damaged"),
            ("bad central signature", patched(good, central, b"PK\x01\x03"), "bad central directory record"),
            ("bad local signature", patched(good, 0, b"PK\x03\x05"), "no local header"),
            ("central directory elsewhere", patched(good, end + 16, struct.pack("<I", end)), "damaged"),
            ("multi-disk", patched(good, end + 4, b"\x01\x00"), "multi-disk"),
            ("split zip64", None, "is the last part of a split archive with ZIP64 records, which is not supported"),
            ("end record with ZIP64 marks only", patched(good, end + 8, b"\xff\xff\xff\xff"),
             "its end of central directory record leaves values to a ZIP64 record that is not there"),
            ("entry with a ZIP64 mark and no ZIP64 field", patched(good, central + 20, b"\xff\xff\xff\xff"),
             "leaves a value to a ZIP64 extra field that does not hold it"),
            ("bzip2", None, "compression method 12"),
        ]
        files = {"split zip64": split64, "bzip2": bzip2}
        for name, data, message in cases:
            with self.subTest(archive=name):
                path = files.get(name) or self.path(name.replace(" ", "_") + ".zip")
                if data is not None:
                    with open(path, "wb") as f:
                        f.write(data)
                out = self.path("x.exe")
                self.expect_refusal(["-o", out, "--stub", STUB, path], message, out)

    def test_bad_folders_and_command_lines(self):
        src = self.path("src")
        make_tree(src)
        loop = self.path("loop")
        os.makedirs(os.path.join(loop, "inner"))
        os.symlink("..", os.path.join(loop, "inner", "back"))
        fifo = self.path("fifo")
        os.makedirs(fifo)
        os.mkfifo(os.path.join(fifo, "pipe"))
        out = self.path("x.exe")
        cases = [
            (["-o", out, "--stub", STUB, loop], "symbolic link loop", out),
            (["-o", out, "--stub", STUB, fifo], "neither a file nor a folder", out),
            (["-o", out, "--stub", STUB, self.path("nothing")], "cannot read", out),
            (["-o", self.path("no", "such", "dir.exe"), "--stub", STUB, src], "cannot write",
             self.path("no", "such", "dir.exe")),
            (["-o", self.path("src"), "--stub", STUB, src], "cannot write", self.path("src", "nothing")),
            (["--stub", STUB, src], "no output given", out),
            (["-o", out, "--stub", STUB], "no SOURCE given", out),
            (["-o", out, "--stub", STUB, src, src], "more than one SOURCE", out),
            (["-o", out, "--stub", STUB, "--bogus", src], "unknown option --bogus", out),
            (["-o", out, src, "--stub"], "needs a value", out),
            (["-o", out, src, "--level"], "option --level needs a value", out),
        ]
        for args, message, output in cases:
            with self.subTest(message=message):
                self.expect_refusal(args, message, output)

    def test_bad_levels_and_thread_counts(self):
        src = self.path("src")
        make_tree(src)
        archive = self.path("source.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a.txt", b"text")
        out = self.path("x.exe")
        for value in ["13", "-1", "x", "", "1.5", " 5", "100", "9x"]:
            with self.subTest(level=value):
                self.expect_refusal(["-o", out, "--stub", STUB, "--level=" + value, src],
                                    'brivel-make: --level takes a whole number from 0 (store the files) to 12 '
                                    '(the smallest, the default), not "%s"' % value, out)
        # A ZIP archive's entries are copied as they are: a level would change nothing.
        self.expect_refusal(["-o", out, "--stub", STUB, "--level", "9", archive],
                            "--level is for a folder SOURCE: the entries of the ZIP archive", out)
        for value in ["0", "65", "two", "-2"]:
            with self.subTest(threads=value):
                self.expect_refusal(["-o", out, "--stub", STUB, src],
                                    'BRIVEL_MAKE_THREADS must be a whole number from 1 to 64, not "%s"' % value,
                                    out, env={"BRIVEL_MAKE_THREADS": value})


# --- compression of a folder ---------------------------------------------------------------

def varied_tree(root):
    """More files than the compressing threads work ahead on, of many sizes and kinds:
    texts from a few bytes to about 100 KB, a program, incompressible bytes, an empty file,
    and folders between them."""
    files = {"bin/zero": b"", "bin/noise.bin": b"".join(hashlib.sha256(b"n%d" % i).digest() for i in range(6000))}
    with open(shutil.which("ls") or "/bin/sh", "rb") as f:
        files["bin/program"] = f.read()
    for i in range(40):
        files["text/%02d.txt" % i] = b"".join(b"line %d of file %d: %d\n" % (j, i, j * j % 977) for j in range(i * i))
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "text", "empty folder"))
    return files


def entries_of(b):
    """{name: (method, compressed data)} of a finished file, by the stub's walk."""
    entries, _ = stub_walk(b, sfx_header(b)["covered"])
    return {e["name"]: (e["method"], e["data"]) for e in entries}


def zlib_raw(data, level):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15, 8)
    return packer.compress(data) + packer.flush()


class Compression(MakeCase):
    def test_threads_and_levels(self):
        src = self.path("src")
        files = varied_tree(src)
        # The same bytes whatever the number of threads: one (everything on the main
        # thread), a few, and more threads than there are files.
        made = {}
        for threads in ["1", "2", "3", "64"]:
            made[threads] = self.make(src, output=self.path("t%s.exe" % threads), env={"BRIVEL_MAKE_THREADS": threads})
        for threads, b in made.items():
            self.assertEqual(b, made["1"], "%s threads wrote other bytes than one" % threads)
        default = self.make(src)
        self.assertEqual(default, made["1"])
        self.check_finished(default)
        self.check_contents(self.path("out.exe"), files)
        if have("7z"):
            r = run(["7z", "t", "-tzip", self.path("out.exe")])
            self.assertEqual(r.returncode, 0, r.stdout.decode())
            self.assertIn(b"Everything is Ok", r.stdout)

        packed = {}
        for level in ["0", "1", "6", "12"]:
            b = self.make(src, "--level", level, output=self.path("l%s.exe" % level))
            if level == "12":
                self.assertEqual(b, default)
            self.check_finished(b)  # every entry's data inflates to its CRC and size
            entries = entries_of(b)
            methods = {name: method for name, (method, _) in entries.items() if name in files and files[name]}
            if level == "0":
                self.assertEqual(set(methods.values()), {0})
            else:
                self.assertEqual(methods["bin/noise.bin"], 0)  # deflate would not shrink it
                # Every other file of a kilobyte or more shrinks (the smallest may not).
                self.assertEqual({m for n, m in methods.items() if n != "bin/noise.bin" and len(files[n]) >= 1000},
                                 {8})
            packed[level] = sum(len(data) for _, data in entries.values())
        self.assertLess(packed["12"], packed["6"])
        self.assertLess(packed["6"], packed["1"])
        self.assertLess(packed["1"], packed["0"])
        # Level 12 beats zlib's strongest on the texts as a whole.
        texts = {n: d for n, d in files.items() if n.startswith("text/")}
        ours = entries_of(default)
        self.assertLess(sum(len(ours[n][1]) for n in texts), sum(len(zlib_raw(d, 9)) for d in texts.values()))

    def test_files_above_the_whole_file_bound(self):
        """A file over 64 MiB goes through zlib's streaming deflate at level 9 (10 to 12
        count as 9): its data is zlib's, and the builder never holds the file whole."""
        src = self.path("src")
        os.makedirs(src)
        big = os.path.join(src, "big.img")
        with open(big, "wb") as f:
            f.truncate(64 << 20)  # sparse: zeros, quick to read
            f.seek(0, os.SEEK_END)
            f.write(b"the end of a disk image\n" * 3)
        with open(os.path.join(src, "small.txt"), "wb") as f:
            f.write(b"beside it\n" * 50)
        output = self.path("big.exe")
        with open(self.path("stderr"), "wb+") as err:
            process = subprocess.Popen([MAKE, "-o", output, "--stub", STUB, src], stderr=err)
            _, status, usage = os.wait4(process.pid, 0)  # with the peak memory of this run alone
            process.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            self.assertEqual(process.returncode, 0, err.read())
        with open(output, "rb") as f:
            b = f.read()
        self.check_finished(b)
        with open(big, "rb") as f:
            data = f.read()
        method, packed = entries_of(b)["big.img"]
        self.assertEqual(method, 8)
        self.assertEqual(packed, zlib_raw(data, 9))
        self.assertLess(usage.ru_maxrss, 40 << 10, "KiB at most: the 64 MiB file was held whole")


# --- damaged sources ------------------------------------------------------------------------

def deflated(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def zip_crypt(data, password, check):
    """Traditional ZIP encryption: the 12-byte header (its last byte the check byte), then
    the data."""
    def update(keys, byte):
        k0 = zlib.crc32(bytes([byte]), keys[0] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
        k1 = ((keys[1] + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = zlib.crc32(bytes([k1 >> 24]), keys[2] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
        return k0, k1, k2

    keys = (0x12345678, 0x23456789, 0x34567890)
    for byte in password.encode():
        keys = update(keys, byte)
    out = bytearray()
    for byte in bytes(11) + bytes([check]) + data:
        t = (keys[2] | 2) & 0xFFFF
        out.append(byte ^ ((t * (t ^ 1)) >> 8) & 0xFF)
        keys = update(keys, byte)
    return bytes(out)


def hand_made(*entries):
    """A ZIP archive written field by field. An entry: name, data, method (default 8),
    password; packed (the stored bytes, default the data as the method makes it) and a
    function damage(packed) applied after encryption; overrides of the fields that both
    headers state ("both"), the local header alone ("local") or the central record alone
    ("central"): name, flags, method, time, date, crc, csize, usize, version (needed to extract), extra,
    and in the central record made_by, attributes (external), comment and offset (of the
    local header); after: the bytes behind the data, or a function of the central record's
    CRC and sizes that gives them (a data descriptor)."""
    out, central = bytearray(), bytearray()
    for e in entries:
        data, method = e.get("data", b""), e.get("method", 8)
        packed = e.get("packed", data if method == 0 else deflated(data))
        fields = dict(name=e["name"], flags=0, method=method, crc=zlib.crc32(data), usize=len(data), version=20,
                      extra=b"", time=0, date=0x21)
        if "password" in e:
            fields["flags"] = 1
            packed = zip_crypt(packed, e["password"], fields["crc"] >> 24)
        packed = e.get("damage", lambda p: p)(packed)
        fields["csize"] = len(packed)
        fields.update(e.get("both", {}))
        local = dict(fields, **e.get("local", {}))
        record = dict(dict(fields, made_by=20, attributes=0, comment=b"", offset=len(out)), **e.get("central", {}))
        after = e.get("after", b"")
        if callable(after):
            after = after(record["crc"], record["csize"], record["usize"])
        local_name, central_name = (n.encode() if isinstance(n, str) else n for n in (local["name"], record["name"]))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, local["version"], local["flags"], local["method"], local["time"],
                           local["date"],
                           local["crc"], local["csize"], local["usize"], len(local_name),
                           len(local["extra"])) + local_name + local["extra"] + packed + after
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, record["made_by"], record["version"],
                               record["flags"], record["method"], record["time"], record["date"], record["crc"],
                               record["csize"],
                               record["usize"], len(central_name), len(record["extra"]), len(record["comment"]), 0, 0,
                               record["attributes"], record["offset"])
        central += central_name + record["extra"] + record["comment"]
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    return bytes(out + central + end)


def descriptor(signature=True, wide=False, **changed):
    """hand_made's "after" for a data descriptor: the central record's CRC and sizes (any of
    them changed), the sizes in 8 bytes when wide, behind the signature or not."""
    def make(crc, csize, usize):
        v = dict(dict(crc=crc, csize=csize, usize=usize), **changed)
        return (b"PK\x07\x08" if signature else b"") + struct.pack("<IQQ" if wide else "<III", v["crc"], v["csize"],
                                                                    v["usize"])
    return make


def streamed(name, data, signature=True, wide=False, **changed):
    """A deflated entry as streaming writers make it: bit 3, CRC and sizes 0 in the local
    header (0xFFFFFFFF and a ZIP64 block of zeros when wide), a data descriptor behind."""
    local = dict(crc=0, csize=0, usize=0)
    if wide:
        local = dict(crc=0, csize=0xFFFFFFFF, usize=0xFFFFFFFF, extra=struct.pack("<HHQQ", 1, 16, 0, 0))
    return dict(name=name, data=data, both=dict(flags=8), local=local, after=descriptor(signature, wide, **changed))


def covering(outer, inner):
    """outer, a stored entry whose sizes and CRC take in inner's whole record that follows
    its data: inner's local header lies inside outer's data."""
    plain = hand_made(outer, inner)
    start = 30 + len(outer["name"])
    covered = plain[start:plain.index(b"PK\x01\x02")]
    sizes = dict(crc=zlib.crc32(covered), csize=len(covered), usize=len(covered))
    return hand_made(dict(outer, both=sizes), inner)


def python_zip64(streaming):
    """Python's zipfile forced to ZIP64 for small entries: ZIP64 blocks in the local headers
    whose 32-bit fields hold 0xFFFFFFFF, and with streaming, 8-byte sizes in the data
    descriptors; the end record is the usual one."""
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.data += b
            return len(b)

    target = Unseekable() if streaming else io.BytesIO()
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("a.txt", TEXT), ("b.txt", b"small\n")):
            with z.open(name, "w", force_zip64=True) as f:
                f.write(data)
    return bytes(target.data) if streaming else target.getvalue()


def split_in_two(archive, cut):
    """The archive as Info-ZIP's split parts NAME.z01 (bytes before cut) and NAME.zip, with
    every offset counted on its own part."""
    b = bytearray(archive)
    end = b.rindex(b"PK\x05\x06")
    count, _, central = struct.unpack_from("<HII", b, end + 10)
    at = central
    for _ in range(count):
        offset = u32(b, at + 42)
        if offset >= cut:
            struct.pack_into("<H", b, at + 34, 1)
            struct.pack_into("<I", b, at + 42, offset - cut)
        at += 46 + u16(b, at + 28) + u16(b, at + 30) + u16(b, at + 32)
    struct.pack_into("<HHHH", b, end + 4, 1, 1, count, count)
    struct.pack_into("<I", b, end + 16, central - cut)
    return bytes(b[:cut]), bytes(b[cut:])


def flip(offset):
    return lambda p: p[:offset] + bytes([p[offset] ^ 0x55]) + p[offset + 1:]


TEXT = b"".join(b"line %d of the text\n" % i for i in range(200))
OK = dict(name="ok.txt", data=b"fine\n" * 40)  # a sound entry before the damaged one
# A split archive whose first part ends inside the stored data of spans.bin.
SPLIT = split_in_two(hand_made(OK, dict(name="spans.bin", data=TEXT, method=0), dict(name="after.txt", data=TEXT)),
                     30 + len("ok.txt") + len(deflated(OK["data"])) + 30 + len("spans.bin") + 1000)


class Damaged(MakeCase):
    """The builder reads what it built as the self-extractor reads it: a source that would
    fail on every end user's machine is refused with one line naming the entry."""

    def source(self, name, archive=None, parts=None):
        path = self.path(name)
        if parts:
            first, last = parts
            with open(path[:-4] + ".z01", "wb") as f:
                f.write(first)
            archive = last
        if archive is None:
            os.makedirs(path)
        else:
            with open(path, "wb") as f:
                f.write(archive)
        return path

    # what, source (archive bytes, a split archive's two parts, or None for an empty
    # folder), options, the entry named, words of the message
    REFUSED = [
        ("CRC wrong in both headers", hand_made(OK, dict(name="bad.txt", data=TEXT, both=dict(crc=0x12345678))), [],
         "bad.txt", ["Bad CRC", "(should be 12345678)"]),
        ("flipped byte in stored data", hand_made(OK, dict(name="bad.txt", data=TEXT, method=0, damage=flip(500))), [],
         "bad.txt", ["Bad CRC"]),
        ("flipped byte in deflated data", hand_made(OK, dict(name="bad.txt", data=TEXT, damage=flip(40))), [],
         "bad.txt", ["ZIP damaged: file bad.txt"]),
        ("size wrong in both headers", hand_made(OK, dict(name="bad.txt", data=TEXT, both=dict(usize=1000))), [],
         "bad.txt", ["its data is not the size its header states"]),
        ("data after the deflated stream", hand_made(OK, dict(name="bad.txt", data=TEXT, damage=lambda p: p + b"junk")),
         [], "bad.txt", ["fails the self-extractor's test", "its data is not the size its header states"]),
        ("central name differs", hand_made(OK, dict(name="good.txt", data=TEXT, central=dict(name="../x.txt"))), [],
         "good.txt", ['disagree on the name: "good.txt" in the local header, "../x.txt" in the central record']),
        ("encryption bit in the local header only",
         hand_made(OK, dict(name="bad.txt", data=TEXT, password="pw", central=dict(flags=0))), [], "bad.txt",
         ["disagree on the general purpose flags: 0x0001 in the local header, 0x0000", "encrypted in one"]),
        ("encryption bit in the central record only", hand_made(OK, dict(name="bad.txt", data=TEXT, central=dict(flags=1))),
         [], "bad.txt", ["general purpose flags: 0x0000 in the local header, 0x0001 in the central record"]),
        ("method differs", hand_made(OK, dict(name="bad.txt", data=TEXT, central=dict(method=0))), [], "bad.txt",
         ["disagree on the compression method: 8 in the local header, 0 in the central record"]),
        ("local time differs", hand_made(OK, dict(name="bad.txt", data=TEXT, local=dict(time=0xFFFF))), [], "bad.txt",
         ["disagree on the date and time: 1980-01-01 31:63:62 (0x0021 0xFFFF) in the local header, "
          "1980-01-01 00:00:00 (0x0021 0x0000) in the central record"]),
        ("central date differs", hand_made(OK, dict(name="bad.txt", data=TEXT, central=dict(date=0x5A6B))), [],
         "bad.txt", ["disagree on the date and time", "2025-03-11 00:00:00 (0x5A6B 0x0000) in the central record"]),
        ("impossible time in both", hand_made(OK, dict(name="bad.txt", data=TEXT, both=dict(time=0xBFA0))), [],
         "bad.txt", ["its date and time 1980-01-01 23:61:00 (0x0021 0xBFA0) name no real moment"]),
        ("30 February in both", hand_made(OK, dict(name="bad.txt", data=TEXT, both=dict(date=0x5A5E))), [], "bad.txt",
         ["its date and time 2025-02-30 00:00:00 (0x5A5E 0x0000) name no real moment"]),
        ("local CRC differs", hand_made(OK, dict(name="bad.txt", data=TEXT, local=dict(crc=1))), [], "bad.txt",
         ["disagree on the CRC: 0x00000001 in the local header"]),
        ("local compressed size differs", hand_made(OK, dict(name="bad.txt", data=TEXT, local=dict(csize=3))), [],
         "bad.txt", ["disagree on the compressed size: 3 in the local header"]),
        ("local size differs", hand_made(OK, dict(name="bad.txt", data=TEXT, local=dict(usize=3))), [], "bad.txt",
         ["disagree on the size: 3 in the local header, %d in the central record" % len(TEXT)]),
        ("folder carrying data", hand_made(OK, dict(name="docs/", data=b"xyz", method=0)), [], "docs/",
         ["a folder entry carrying data"]),
        ("stored sizes differ", hand_made(OK, dict(name="bad.txt", data=TEXT, method=0, both=dict(usize=5))), [],
         "bad.txt", ["stored, but its compressed size %d is not its size 5" % len(TEXT)]),
        ("encrypted entry shorter than its header",
         hand_made(OK, dict(name="bad.txt", data=b"", method=0, password="pw", damage=lambda p: p[:5])), [], "bad.txt",
         ["cannot hold the 12-byte encryption header"]),
        ("flipped encrypted byte, checked with --password",
         hand_made(OK, dict(name="bad.txt", data=TEXT, password="s3cr3t", damage=flip(60))), ["--password", "s3cr3t"],
         "bad.txt", ["ZIP damaged: file bad.txt"]),
        ("wrong --password", hand_made(OK, dict(name="bad.txt", data=TEXT, password="s3cr3t")), ["--password=other"],
         "bad.txt", ["Incorrect password specified"]),
        ("damaged part of a split archive", (flip(len(SPLIT[0]) - 500)(SPLIT[0]), SPLIT[1]), [], "spans.bin",
         ["Bad CRC"]),
        # The part after it then starts 300 bytes early, inside the data of spans.bin.
        ("truncated part of a split archive", (SPLIT[0][:-300], SPLIT[1]), [], None,
         ['entries "spans.bin" and "after.txt" of', 'overlap: "after.txt" starts at byte']),
        ("CRC wrong, for a set of disks", hand_made(OK, dict(name="bad.txt", data=TEXT, both=dict(crc=1))),
         ["--span-size", "40K"], "bad.txt", ["Bad CRC"]),
        # A data descriptor must state the central record's CRC and sizes, in each of its
        # forms: with or without its signature, sizes in 8 bytes after a local ZIP64 block.
        ("data descriptor's CRC differs", hand_made(OK, streamed("bad.txt", TEXT, crc=0x1234)), [], "bad.txt",
         ["its data descriptor and its central record disagree on the CRC: 0x00001234 in the data descriptor, "
          "0x%08X in the central record" % zlib.crc32(TEXT)]),
        ("unsigned data descriptor's compressed size differs",
         hand_made(OK, streamed("bad.txt", TEXT, signature=False, csize=7)), [], "bad.txt",
         ["data descriptor and its central record disagree on the compressed size: 7 in the data descriptor"]),
        ("ZIP64 data descriptor's size differs", hand_made(OK, streamed("bad.txt", TEXT, wide=True, usize=1 << 32)),
         [], "bad.txt", ["disagree on the size: %d in the data descriptor, %d in the central record"
                         % (1 << 32, len(TEXT))]),
        ("data descriptor missing", hand_made(OK, dict(streamed("bad.txt", TEXT), after=b"")), [], "bad.txt",
         ["is damaged: its data descriptor runs past the start of the central directory"]),
        # Records sharing bytes: one entry's data holding another's local header, two
        # central records naming one local header.
        ("an entry's data holding another entry", covering(dict(name="outer.bin", data=b"x" * 100, method=0),
                                                           dict(name="inner.txt", data=TEXT)), [], None,
         ['entries "outer.bin" and "inner.txt" of', 'overlap: "inner.txt" starts at byte 139, inside "outer.bin"']),
        ("two central records naming one local header",
         hand_made(dict(name="one.txt", data=TEXT), dict(name="two.txt", data=TEXT, central=dict(offset=0))), [],
         None, ['entries "one.txt" and "two.txt" of', 'overlap: "two.txt" starts at byte 0, inside "one.txt"']),
        # Extra fields are read, not copied blindly.
        ("local extra field's block running past it",
         hand_made(OK, dict(name="bad.txt", data=TEXT, local=dict(extra=struct.pack("<HHB", 0x5455, 9, 1) + bytes(4)))),
         [], "bad.txt", ["its local header's extra field is not a list of blocks: its block at byte 0 claims 9 bytes "
                         "where 5 remain"]),
        ("central extra field with stray bytes",
         hand_made(OK, dict(name="bad.txt", data=TEXT, central=dict(extra=struct.pack("<HHBH", 0x5455, 1, 1, 7)))),
         [], "bad.txt", ["its central record's extra field is not a list of blocks: its last 2 bytes are too few"]),
        # No locator either, but with disk numbers other than 0 these bytes keep Info-ZIP
        # unzip (one disk) or Python's zipfile (two disks) from reading the finished file.
        ("locator look-alike counting one disk",
         hand_made(OK, dict(name="a.txt", data=TEXT,
                            central=dict(comment=struct.pack("<4sIQI", b"PK\x06\x07", 0, 0, 1)))),
         [], "a.txt", ["its central record ends in bytes that ZIP tools take for a ZIP64 end of central directory "
                       "locator"]),
        ("locator look-alike counting two disks",
         hand_made(OK, dict(name="a.txt", data=TEXT,
                            central=dict(comment=struct.pack("<4sIQI", b"PK\x06\x07", 1, 0, 2)))),
         [], "a.txt", ["its central record ends in bytes that ZIP tools take for a ZIP64 end of central directory "
                       "locator"]),
        ("archive without entries", hand_made(), [], None, ["nothing to pack"]),
        ("empty folder", None, [], None, ["nothing to pack"]),
    ]

    def test_refusals(self):
        for what, archive, options, entry, words in self.REFUSED:
            with self.subTest(source=what):
                parts = archive if isinstance(archive, tuple) else None
                source = self.source(what.replace(" ", "_") + (".zip" if archive is not None else ""),
                                     None if parts else archive, parts)
                out = self.path("x.exe")
                line = self.expect_refusal(["-o", out, "--stub", STUB] + options + [source], words[0], out)
                for word in words[1:]:
                    self.assertIn(word, line)
                if entry:
                    self.assertIn('entry "%s" of %s' % (entry, source), line)
                self.assertNotIn("ok.txt", line)
                self.assertNotIn("s3cr3t", line)
                self.assertFalse(os.path.exists(self.path("disk1")))

    # what, source, options, files and their contents, password for unzip
    ACCEPTED = [
        ("sound archive", hand_made(OK, dict(name="a.txt", data=TEXT), dict(name="docs/", method=0),
                                    dict(name="s.bin", data=TEXT, method=0)), [], {"a.txt": TEXT, "s.bin": TEXT}, None),
        ("sound split archive", SPLIT, [], {"spans.bin": TEXT, "after.txt": TEXT}, None),
        ("encrypted, with --password", hand_made(dict(name="e.txt", data=TEXT, password="s3cr3t"),
                                                 dict(name="e.bin", data=TEXT, method=0, password="s3cr3t")),
         ["--password", "s3cr3t"], {"e.txt": TEXT, "e.bin": TEXT}, "s3cr3t"),
        # Without the password its data cannot be read: a flipped byte passes unseen.
        ("flipped encrypted byte, no --password",
         hand_made(dict(name="e.txt", data=TEXT, password="s3cr3t", damage=flip(60))), [], {}, None),
        ("data descriptors of every form",
         hand_made(streamed("signed.txt", TEXT), streamed("bare.txt", TEXT, signature=False),
                   streamed("wide.txt", TEXT, wide=True), streamed("bare-wide.txt", TEXT, signature=False, wide=True)),
         [], {"signed.txt": TEXT, "bare.txt": TEXT, "wide.txt": TEXT, "bare-wide.txt": TEXT}, None),
        # ZIP64 blocks in entries whose 32-bit fields hold the values, or whose local header
        # points to them: small entries, no ZIP64 end record.
        ("python zipfile forced to ZIP64", python_zip64(False), [], {"a.txt": TEXT, "b.txt": b"small\n"}, None),
        ("python zipfile forced to ZIP64 streaming", python_zip64(True), [], {"a.txt": TEXT, "b.txt": b"small\n"},
         None),
        # The bytes of a ZIP64 locator's signature where a locator would lie, in the last
        # central record's comment: no locator.
        ("locator signature before the end record",
         hand_made(OK, dict(name="a.txt", data=TEXT, central=dict(comment=b"PK\x06\x07" + bytes(16)))), [],
         {"a.txt": TEXT}, None),
        # A few zero bytes after the last block: alignment padding, dropped.
        ("extra fields ending in zero padding",
         hand_made(dict(name="a.txt", data=TEXT, local=dict(extra=struct.pack("<HH", 0xCAFE, 0) + bytes(2)),
                        central=dict(extra=bytes(3)))), [], {"a.txt": TEXT}, None),
    ]

    def test_a_date_of_zero_is_written_as_the_first_dos_day(self):
        source = self.source("no-date.zip", hand_made(dict(name="a.txt", data=TEXT, both=dict(date=0, time=0x6C3A))))
        b = self.make(source)
        for name, local, central in [(r["name"], r["local_stamp"], r["central_stamp"]) for r in stamps(b)]:
            self.assertEqual((name, local, central), ("a.txt", (0x21, 0x6C3A), (0x21, 0x6C3A)))
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(z.getinfo("a.txt").date_time, (1980, 1, 1, 13, 33, 52))

    def test_sound_sources_and_unreadable_data_pass(self):
        for what, archive, options, files, password in self.ACCEPTED:
            with self.subTest(source=what):
                parts = archive if isinstance(archive, tuple) else None
                source = self.source(what.replace(" ", "_").replace(",", "") + ".zip", None if parts else archive,
                                     parts)
                b = self.make(source, *options)
                self.check_finished(b)
                self.assertNotIn(b"s3cr3t", b)  # the password is never stored
                if files:
                    self.check_contents(self.path("out.exe"), files, password)
                os.remove(self.path("out.exe"))


# --- headers written anew -------------------------------------------------------------------

def stamps(b):
    """The name and the (date, time) of each local header and its central record."""
    end = b.rindex(b"PK\x05\x06")
    count, _, at = struct.unpack_from("<HII", b, end + 10)
    found = []
    for _ in range(count):
        nlen, offset = u16(b, at + 28), u32(b, at + 42)
        found.append(dict(name=b[at + 46:at + 46 + nlen].decode(), central_stamp=(u16(b, at + 14), u16(b, at + 12)),
                          local_stamp=(u16(b, offset + 12), u16(b, offset + 10))))
        at += 46 + nlen + u16(b, at + 30) + u16(b, at + 32)
    return found


def central_records(b):
    """Every central record of an archive (found from its end record) with the local header
    it names: names, versions needed to extract and extra fields of both."""
    end = b.rindex(b"PK\x05\x06")
    count, _, at = struct.unpack_from("<HII", b, end + 10)
    records = []
    for _ in range(count):
        nlen, xlen, clen, offset = u16(b, at + 28), u16(b, at + 30), u16(b, at + 32), u32(b, at + 42)
        lnlen, lxlen = u16(b, offset + 26), u16(b, offset + 28)
        name_end, local_name_end = at + 46 + nlen, offset + 30 + lnlen
        records.append(dict(name=b[at + 46:name_end], version=u16(b, at + 6), extra=b[name_end:name_end + xlen],
                            local_name=b[offset + 30:local_name_end], local_version=u16(b, offset + 4),
                            local_extra=b[local_name_end:local_name_end + lxlen]))
        at += 46 + nlen + xlen + clen
    return records


class Rebuilt(MakeCase):
    """Where a source's headers leave room for doubt, the rebuilt archive states one thing,
    which Info-ZIP unzip, Python's zipfile and the self-extractor all read alike."""

    def check_tools(self, exe, password=None):
        r = run(["unzip", "-t"] + (["-P", password] if password else []) + [exe])
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode("utf-8", "replace"))
        with zipfile.ZipFile(exe) as z:
            if password:
                z.setpassword(password.encode())
            self.assertIsNone(z.testzip())

    def extracted(self, exe):
        tool = os.environ.get("BRIVEL_EXTRACT", "")
        if not tool:
            self.fail("BRIVEL_EXTRACT must name brivel-extract")
        dest = tempfile.mkdtemp(dir=self.tmp)
        r = run([tool, "-d", dest, exe])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return dest

    def test_versions_needed_agree(self):
        """Both headers get the version the entry needs: 2.0 for deflate, a folder or
        encryption, else 1.0, whatever the source's headers said."""
        cases = [  # name, entry, version
            ("stored.txt", dict(data=TEXT, method=0, local=dict(version=173)), 10),
            ("deflated.txt", dict(data=TEXT, central=dict(version=173)), 20),
            ("low.txt", dict(data=TEXT, both=dict(version=10)), 20),
            ("folder/", dict(method=0, both=dict(version=10)), 20),
            ("secret.bin", dict(data=TEXT, method=0, password="pw", both=dict(version=10)), 20),
            ("secret.txt", dict(data=TEXT, password="pw", both=dict(version=63)), 20),
        ]
        source = self.path("versions.zip")
        with open(source, "wb") as f:
            f.write(hand_made(*[dict(entry, name=name) for name, entry, _ in cases]))
        b = self.make(source, "--password", "pw")
        self.check_finished(b)
        self.assertEqual({r["name"].decode(): (r["local_version"], r["version"]) for r in central_records(b)},
                         {name: (version, version) for name, _, version in cases})
        self.check_tools(self.path("out.exe"), "pw")
        # A folder source by the same rule.
        src = self.path("src")
        make_tree(src)
        b = self.make(src)
        self.assertEqual({r["name"].decode(): (r["local_version"], r["version"]) for r in central_records(b)},
                         {"a.txt": (10, 10), "empty/": (20, 20), "sub/": (20, 20), "sub/noise.bin": (10, 10),
                          "sub/seq.txt": (20, 20), "sub/zero": (10, 10)})

    def test_folders_marked_by_attributes(self):
        """An empty entry without the final "/" that its attributes mark as a folder (MS-DOS
        attribute 0x10 from a DOS or Windows host, a folder's mode from a Unix host) becomes
        a folder named with "/" in both headers; what lacks the mark or holds data stays a
        file."""
        unix_folder, unix_file = 0o40755 << 16, 0o100644 << 16
        cases = [  # name, made by (host << 8 | version), external attributes, data, a folder
            ("dir", 0x0014, 0x10, b"", True),
            ("ntfs", 0x0A14, 0x10, b"", True),
            ("host11", 0x0B14, 0x30, b"", True),
            ("vfat", 0x0E14, 0x10, b"", True),
            ("unix", 0x0314, unix_folder, b"", True),
            ("unix-file", 0x0314, unix_file | 0x10, b"", False),
            ("amiga", 0x0114, 0x10, b"", False),
            ("holds-data", 0x0014, 0x10, b"data", False),
            ("archive-bit", 0x0014, 0x20, b"", False),
        ]
        entries = []
        for name, made_by, attributes, data, folder in cases:
            entries.append(dict(name=name, data=data, method=0, central=dict(made_by=made_by, attributes=attributes)))
            if folder:
                entries.append(dict(name=name + "/file.txt", data=TEXT))
        # A folder whose name comes from a Unicode Path field (stored in CP437: 0x8B is "ï")
        # keeps it: the field is made anew for the name with "/".
        stored, utf8 = b"d\x8br", "d\u00efr".encode()
        field = unicode_path(stored, utf8)
        entries += [dict(name=stored, method=0, local=dict(extra=field), central=dict(extra=field, attributes=0x10)),
                    dict(name=utf8 + b"/x.txt", data=TEXT, both=dict(flags=0x800))]
        source = self.path("attributes.zip")
        with open(source, "wb") as f:
            f.write(hand_made(*entries))
        b = self.make(source)
        self.check_finished(b)
        self.check_tools(self.path("out.exe"))
        records = {r["name"]: r for r in central_records(b)}
        for name, _, _, data, folder in cases:
            with self.subTest(name=name):
                written = name.encode() + (b"/" if folder else b"")
                self.assertIn(written, records)
                self.assertEqual(records[written]["local_name"], written)
        renamed = unicode_path(stored + b"/", utf8 + b"/")
        self.assertEqual((records[stored + b"/"]["local_extra"], records[stored + b"/"]["extra"]), (renamed, renamed))
        dest = self.extracted(self.path("out.exe"))
        for name, _, _, data, folder in cases + [(utf8.decode(), 0, 0, b"", True)]:
            with self.subTest(extracted=name):
                path = os.path.join(dest, name)
                if folder:
                    self.assertTrue(os.path.isdir(path))
                    self.assertEqual(len(os.listdir(path)), 1)
                else:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), data)


# --- entry names --------------------------------------------------------------------------

def python_names(names, dest):
    """Python's zipfile: a non-ASCII name is stored as UTF-8 with flag bit 11; a name that
    ends in a separator, "\\" too, is a folder without data."""
    with warnings.catch_warnings(), zipfile.ZipFile(dest, "w") as z:
        warnings.simplefilter("ignore")  # a duplicate name is wanted here
        for n in names:
            z.writestr(n, b"" if n.endswith(("/", "\\")) else b"x")


def tree(root, names):
    for n in names:
        path = os.path.join(root.encode(), n.encode() if isinstance(n, str) else n)
        if path.endswith(b"/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x")


def info_zip_names(names, dest, cwd):
    """Info-ZIP zip from files made on disk: names stored as the raw bytes, no flag bit 11."""
    tree(cwd, names)
    subprocess.run(["zip", "-q", "-r", dest, "."], cwd=cwd, check=True)


def seven_zip_names(names, dest, cwd):
    tree(cwd, names)
    run(["7z", "a", "-tzip", dest, "."], cwd=cwd, check=True)


class Names(MakeCase):
    """Every name the self-extractor would refuse or Windows could not create is refused at
    build time, and near misses pass."""

    def build(self, writer, names, *options):
        """Makes the archive with the writer (or uses a folder), runs brivel-make on it."""
        case = tempfile.mkdtemp(dir=self.tmp)
        src = os.path.join(case, "src")
        os.makedirs(src)
        if writer == "folder":
            tree(src, names)
            source = src
        else:
            source = os.path.join(case, "in.zip")
            {"python": lambda: python_names(names, source), "zip": lambda: info_zip_names(names, source, src),
             "7z": lambda: seven_zip_names(names, source, src)}[writer]()
        out = os.path.join(case, "out.exe")
        r = run([MAKE, "-o", out, "--stub", STUB] + list(options) + [source])
        return r, out

    def expect_refused(self, r, out, entries, reasons):
        """Exit 2, no output file, one message whose list holds exactly the entries given
        (in any order) and every reason."""
        err = r.stderr
        self.assertEqual(r.returncode, 2, err)
        self.assertFalse(os.path.exists(out))
        self.assertEqual([n for n in os.listdir(os.path.dirname(out)) if ".tmp-" in n], [])
        lines = err.split(b"\n")
        self.assertTrue(lines[0].startswith(b"brivel-make: %d entry name" % len(entries)), lines[0])
        listed = sorted(l[3:l.index(b'": ')] for l in lines[1:] if l.startswith(b'  "'))
        wanted = sorted(e if isinstance(e, bytes) else e.encode() for e in entries)
        self.assertEqual(listed, wanted, err)
        for reason in reasons:
            self.assertIn(reason.encode(), err)
        return err.decode("utf-8", "replace")

    # writer, entries in the archive, the ones refused (in archive order), words of the reason
    REFUSED = [
        ("folder", ["Dpkg::BuildFlags.3perl", "ok.txt"], ["Dpkg::BuildFlags.3perl"],
         ["refuses it as unsafe", "':' is not allowed in Windows names"]),
        ("python", ["../evil.txt"], ["../evil.txt"], ["refuses it as unsafe"]),
        ("python", ["a/.. /b"], ["a/.. /b"], ["refuses it as unsafe"]),
        ("python", ["C:/x.txt"], ["C:/x.txt"], ["refuses it as unsafe"]),
        ("python", ["//server/share/x"], ["//server/share/x"], ["refuses it as unsafe"]),
        ("zip", ["a<b", "a>b", 'q"t', "p|q", "why?", "star*"], ["a<b", "a>b", "p|q", 'q"t', "star*", "why?"],
         ["'<' is not", "'>' is not", "'|' is not", "'\"' is not", "'*' is not", "'?' is not"]),
        ("python", ["tab\there", "bell\x07/x"], ["tab\\x09here", "bell\\x07/x"], ["control characters"]),
        ("zip", ["dots./x", "blank /y", "end.", "end "], ["blank /", "blank /y", "dots./", "dots./x", "end ", "end."],
         ['"dots." ends in a dot', '"blank " ends in a blank', "which Windows drops"]),
        ("python", ["a/ /b", "c/. /d"], ["a/ /b", "c/. /d"], ['" " ends in a blank', '". " ends in a blank']),
        ("7z", ["CON", "sub/nul.txt", "Com1.log", "lpt9", "aux .tar.gz", "PRN."],
         ["CON", "Com1.log", "PRN.", "aux .tar.gz", "lpt9", "sub/nul.txt"], ["names a device on Windows"]),
        ("python", ["d" * 201], ["d" * 201], ["longer than 200 bytes"]),
        ("python", ["f" * 195], ["f" * 195], ["its path would be 260 characters long"]),
        ("python", ["d" * 183 + "/f"], ["d" * 183 + "/f"], ["its folder's path would be 248 characters"]),
        ("python", ["d" * 183 + "/"], ["d" * 183 + "/"], ["its folder's path would be 248 characters"]),
        ("folder", ["README", "readme", "Docs/a", "docs/b"], ["readme"], ['differs only in letter case from "README"']),
        ("python", ["a.txt", "a.txt"], ["a.txt"], ["a second entry of this name"]),
        ("python", ["x", "X/y"], ["x"], ['other entries need a folder "X"']),
        ("python", ["/", "a//b.txt", "a/c.txt"], ["/", "a//b.txt"], ["it has an empty component"]),
        # A leading separator, of a file or a folder: ZIP names are relative.
        ("python", ["/a/", "/a/f.txt", "\\b\\", "\\b\\g.txt", "/top.txt", "a/ok.txt"],
         ["/a/", "/a/f.txt", "\\b\\", "\\b\\g.txt", "/top.txt"], ["it begins with a separator"]),
        ("zip", [b"caf\xe9.txt"], [b"caf\xe9.txt"], ["bytes above 127 and is not marked as UTF-8",
                                                    "ANSI code page", "--allow-ansi-names"]),
        # Letter case as Windows compares it, beyond ASCII too.
        ("python", ["\u00c9t\u00e9.txt", "\u00e9T\u00c9.TXT"], ["\u00e9T\u00c9.TXT"], ["differs only in letter case"]),
        ("python", ["\u03a3\u03bf\u03c6\u03af\u03b1/a", "\u03c3\u03bf\u03c6\u03af\u03b1"],
         ["\u03c3\u03bf\u03c6\u03af\u03b1"], ['other entries need a folder']),
        ("python", ["\u042f\u0448\u0430.txt", "\u044f\u0428\u0410.txt", "\u03c2.txt", "\u03a3.txt"],
         ["\u044f\u0428\u0410.txt", "\u03a3.txt"], ["differs only in letter case"]),
        # Lengths in UTF-16 units: 195 CJK characters are 585 bytes but 195 units.
        ("python", ["\u65e5" * 195], ["\u65e5" * 195], ["its path would be 260 characters long"]),
        ("python", ["\U0001F600" * 98], ["\U0001F600" * 98], ["its path would be 261 characters long"]),
        ("python", ["\u65e5" * 64 + "/" + "\u65e5" * 137], ["\u65e5" * 64 + "/" + "\u65e5" * 137],
         ["longer than 200 characters (UTF-16 units)"]),
    ]

    def test_refusals(self):
        for writer, names, refused, reasons in self.REFUSED:
            with self.subTest(writer=writer, names=names):
                if writer != "folder" and writer != "python" and not have(writer):
                    self.skipTest(writer + " is not installed")
                r, out = self.build(writer, names)
                self.expect_refused(r, out, refused, reasons)

    def test_one_message_names_every_entry(self):
        names = ["ok/fine.txt", "a:b", "../up", "CON.txt", "trail.", "Same", "same", "x" * 201]
        r, out = self.build("python", names)
        err = self.expect_refused(r, out, ["a:b", "../up", "CON.txt", "trail.", "same", "x" * 201], [])
        self.assertNotIn("fine.txt", err)

    def test_device_names_are_told_once(self):
        """A device name in any component, with any extension, case, trailing dots or
        blanks is refused with one reason naming the component; the reason for names that
        leave the unzip folder appears only where a name does."""
        devices = ["nul", "CONIN$", "sub/conout$.log", "Com1.txt", "lpt9 .x", "a/Aux./b", "../prn.txt"]
        r, out = self.build("python", devices + ["ok.txt", "console.txt"])
        err = self.expect_refused(r, out, devices, [])
        lines = {l[3:l.index('": ')]: l for l in err.split("\n") if l.startswith('  "')}
        for name in devices:
            with self.subTest(name=name):
                self.assertEqual(lines[name].count("names a device on Windows, which the self-extractor refuses"),
                                 1, lines[name])
                self.assertEqual("refuses it as unsafe" in lines[name], name.startswith("../"), lines[name])

    def test_near_misses_and_allowed_names_pass(self):
        cases = [
            ("python", ["CONSOLE.txt", "com0", "lpt10", "nullify", "con_x", "a.con", "auxiliary/x", "COM"], ()),
            ("python", [".hidden", "a..b", "..c", "x/.d/e", "x/./y", "f" * 194, "d" * 182 + "/f"], ()),
            ("python", ["Doc/", "doc/x", "DOC/y/"], ()),  # folders merge
            ("python", ["back\\slash.txt"], ()),
            ("python", ["caf\u00e9.txt", "\u65e5" * 194, "\U0001F600" * 97, "\u00df", "\u1e9e.txt"], ()),
            ("7z", ["\u00fcber.txt", "\u0399\u03b8\u03ac\u03ba\u03b7/\u041c\u043e\u0441\u043a\u0432\u0430.txt"], ()),
            ("folder", ["\u00dcber uns.txt", "\u65e5\u672c\u8a9e/\u8aac\u660e.txt", "r\u00e9sum\u00e9.pdf"], ()),
            ("python", ["caf\u00e9.txt"], ("--allow-ansi-names",)),
            ("zip", [b"caf\xe9.txt"], ("--allow-ansi-names",)),
            ("folder", ["d" * 150], ("--folder", "C:\\" + "f" * 200)),  # the end user may choose another
        ]
        for writer, names, options in cases:
            with self.subTest(names=names):
                r, out = self.build(writer, names, *options)
                self.assertEqual(r.returncode, 0, r.stderr.decode("utf-8", "replace"))
                self.assertTrue(os.path.isfile(out))


def raw_zip(entries):
    """A ZIP archive of stored entries written byte for byte: (name bytes, flags, local
    extra, data)."""
    out, central = bytearray(), bytearray()
    for name, flags, extra, data in entries:
        offset = len(out)
        crc = zlib.crc32(data)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 0, 0, 0x21, crc, len(data), len(data), len(name),
                           len(extra)) + name + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 0, 0, 0x21, crc, len(data), len(data),
                               len(name), 0, 0, 0, 0, 0, offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    return bytes(out + central + end)


def unicode_path(stored, name, crc=None, version=1):
    """Info-ZIP's Unicode Path extra field: version, CRC-32 of the stored name, UTF-8 name."""
    body = struct.pack("<BI", version, zlib.crc32(stored) if crc is None else crc) + name
    return struct.pack("<HH", 0x7075, len(body)) + body


class Utf8Names(MakeCase):
    """UTF-8 names from every source are accepted and keep their bytes and their mark; a
    name declared UTF-8 that is not is refused; a folder's non-ASCII names are written in
    UTF-8 with flag bit 11 and its ASCII names exactly as before."""

    def entries(self, exe):
        """(name bytes, flags, local extra) of every entry in the archive of a self-extractor."""
        with open(exe, "rb") as f:
            b = f.read()
        at, found = sfx_header(b)["covered"], []
        while b[at:at + 4] == b"PK\x03\x04":
            flags, csize, nlen, xlen = u16(b, at + 6), u32(b, at + 18), u16(b, at + 26), u16(b, at + 28)
            found.append((b[at + 30:at + 30 + nlen], flags, b[at + 30 + nlen:at + 30 + nlen + xlen]))
            at += 30 + nlen + xlen + csize + (16 if flags & 8 else 0)
        return found

    def extracted(self, exe):
        """The names brivel-extract writes, as the bytes on disk, when it is there."""
        tool = os.environ.get("BRIVEL_EXTRACT")
        if not tool:
            return None
        dest = tempfile.mkdtemp(dir=self.tmp)
        r = run([tool, "-d", dest, exe])
        self.assertEqual(r.returncode, 0, r.stderr)
        return sorted(os.path.relpath(os.path.join(d, n), dest.encode())
                      for d, dirs, files in os.walk(dest.encode()) for n in files)

    def build_raw(self, entries, *options):
        src = self.path("raw.zip")
        with open(src, "wb") as f:
            f.write(raw_zip(entries))
        out = self.path("raw.exe")
        if os.path.exists(out):
            os.remove(out)
        return run([MAKE, "-o", out, "--stub", STUB] + list(options) + [src]), out

    def test_folder_marks_exactly_its_non_ascii_names(self):
        src = self.path("tree")
        names = ["plain.txt", "\u00dcber uns.txt", "\u65e5\u672c\u8a9e/\u8aac\u660e.txt", "r\u00e9sum\u00e9.pdf",
                 "\U0001F600.txt", "sub/ascii.txt"]
        tree(src, names)
        b = self.make(src)
        self.check_finished(b)
        found = {name: flags for name, flags, _ in self.entries(self.path("out.exe"))}
        for name, flags in found.items():
            with self.subTest(name=name):
                self.assertEqual(flags & 0x800, 0x800 if max(name) >= 0x80 else 0)
        self.assertIn("\u65e5\u672c\u8a9e/\u8aac\u660e.txt".encode(), found)
        self.assertIn(b"sub/", found)
        extracted = self.extracted(self.path("out.exe"))
        if extracted is not None:
            self.assertEqual(extracted, sorted(n.encode() for n in names))

    def test_unicode_path_field_decides_the_name(self):
        stored, name = b"caf\x82.txt", "caf\u00e9.txt".encode()  # CP437 and UTF-8
        r, out = self.build_raw([(stored, 0, unicode_path(stored, name), b"1"),
                                 (b"na\xefve.txt", 0, unicode_path(b"na\xefve.txt", b"x", crc=0), b"2")])
        # The field made for another name (CRC) leaves an ANSI name: refused without the switch.
        self.assertEqual(r.returncode, 2)
        err = r.stderr.decode("utf-8", "replace")
        self.assertIn('"na\ufffdve.txt": the name holds bytes above 127', err)
        self.assertNotIn("caf", err)
        r, out = self.build_raw([(stored, 0, unicode_path(stored, name), b"1")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.entries(out)[0][:2], (stored, 0))  # copied as it came
        extracted = self.extracted(out)
        if extracted is not None:
            self.assertEqual(extracted, [name])

    def test_invalid_utf8_where_declared_is_refused(self):
        cases = [  # entries, the name shown, where the mark is
            ([(b"caf\xe9.txt", 0x800, b"", b"x")], "caf\ufffd.txt", "general purpose flag bit 11"),
            ([(b"a\xc0\xafb", 0x800, b"", b"x")], "a\ufffd\ufffdb", "general purpose flag bit 11"),
            ([(b"cafe.txt", 0, unicode_path(b"cafe.txt", b"caf\xe9.txt"), b"x")], "caf\ufffd.txt",
             "an Info-ZIP Unicode Path field"),
        ]
        for entries, shown, mark in cases:
            with self.subTest(shown=shown):
                r, out = self.build_raw(entries, "--allow-ansi-names")
                self.assertEqual(r.returncode, 2)
                self.assertFalse(os.path.exists(out))
                err = r.stderr.decode("utf-8", "replace")
                self.assertIn('"%s": the name is marked as UTF-8 (%s) but is not valid UTF-8' % (shown, mark), err)

    def test_texts_in_utf8_are_marked(self):
        src = self.path("tree")
        tree(src, ["a.txt"])
        cases = [  # options, extension bits
            ([], 0),
            (["--title", "Setup", "--message", "Ready?"], 0),
            (["--title", "\u00dcberblick"], 1),
            (["--info", "\u65e5\u672c\u8a9e \U0001F600"], 1),
            (["--folder", "C:\\\u0141ukasz"], 1),
        ]
        for options, bits in cases:
            with self.subTest(options=options):
                b = self.make(src, *options)
                self.assertEqual(sfx_header(b)["extensions"], bits)
                h = sfx_header(b)
                block = b[h["options"]:h["covered"]]
                for text in options[1::2]:
                    self.assertIn(text.encode() + b"\0", block)
        out = self.path("bad.exe")
        r = run([MAKE, "-o", out, "--stub", STUB, "--title", b"\xdcberblick", src])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"the text of --title is not valid UTF-8", r.stderr)
        self.assertFalse(os.path.exists(out))


# --- spanned sets ---------------------------------------------------------------------------

class Sets(MakeCase):
    """Sets for removable disks: every part fits its disk, disk 1 is a sound self-extractor,
    and the set reads back as the archive it came from."""

    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        make_tree(self.src)
        with open(self.path("src", "sub", "random.bin"), "wb") as f:
            f.write(os.urandom(90000))  # stays stored: disks end inside stored data too
        # Many small entries: many records that a disk must not end inside.
        os.makedirs(self.path("src", "many"))
        for i in range(150):
            with open(self.path("src", "many", "f%03d.bin" % i), "wb") as f:
                f.write(os.urandom(331 + i))
        self.extract_tool = os.environ.get("BRIVEL_EXTRACT", "")

    def make_set(self, size, *options, source=None):
        out = self.path("set", "setup.exe")
        shutil.rmtree(self.path("set"), ignore_errors=True)
        os.makedirs(self.path("set"))
        r = run([MAKE, "--stub", STUB, "-o", out, "--span-size", size, *options, source or self.src])
        return r, self.path("set")

    def extracted(self, target):
        """brivel-extract reads the set from its disk folders into a fresh folder."""
        out = self.path("out")
        shutil.rmtree(out, ignore_errors=True)
        r = run([self.extract_tool, "-d", out, target])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return out

    def same_tree(self, a, b):
        r = run(["diff", "-r", a, b])
        self.assertEqual(r.returncode, 0, r.stdout.decode())

    def test_sets_of_both_kinds(self):
        if not self.extract_tool:
            self.fail("BRIVEL_EXTRACT must name brivel-extract")
        for options, extension in (([], "ZIP"), (["--span-exe"], "EXE")):
            # Disk 1 must hold the whole stub (with its dialog, up to 44 KiB) and its options.
            for size, limit in (("46K", 46 * 1024), ("47000", 47000), ("1M", 1 << 20)):
                with self.subTest(kind=extension, size=size):
                    r, folder = self.make_set(size, *options)
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                    disks = sorted(os.listdir(folder), key=lambda n: int(n[4:]))
                    self.assertEqual(disks, ["disk%d" % (i + 1) for i in range(len(disks))])
                    # One line per file, naming the label its disk must carry.
                    lines = r.stdout.decode().splitlines()
                    for i, disk in enumerate(disks):
                        files = sorted(os.listdir(os.path.join(folder, disk)))
                        wanted = ["setup.EXE"] + (["setup.ZIP"] if extension == "ZIP" else [])
                        self.assertEqual(files, wanted if i == 0 else ["setup." + extension])
                        used = sum(os.path.getsize(os.path.join(folder, disk, n)) for n in files)
                        self.assertLessEqual(used, limit)
                        for n in files:
                            path = os.path.join(folder, disk, n)
                            self.assertIn('disk %d, label "PKBACK# %03d": %s (%d bytes)' % (
                                i + 1, i + 1, path, os.path.getsize(path)), lines)
                    if limit < 1 << 20:
                        self.assertGreater(len(disks), 2)
                    else:
                        self.assertEqual(len(disks), 1)
                    # Disk 1 is a sound self-extractor of a spanned set.
                    with open(os.path.join(folder, "disk1", "setup.EXE"), "rb") as f:
                        exe = f.read()
                    h = sfx_header(exe)
                    pe = pe_info(exe)
                    self.assertEqual(stub_crc(exe), h["crc"])
                    self.assertEqual(pe_checksum(exe), pe["checksum"])
                    self.assertEqual(pe["sections"][-1]["rawptr"] + pe["sections"][-1]["rawsize"], len(exe))
                    self.assertEqual(h["flags"] & 0x9000, 0x9000 if extension == "EXE" else 0x1000)
                    self.assertEqual(h["end"], 0)
                    self.same_tree(self.extracted(folder), self.src)
                    if extension == "ZIP" and have("zip") and len(disks) > 1:
                        # Info-ZIP reads the .ZIP parts as a split archive.
                        joined = self.path("joined")
                        shutil.rmtree(joined, ignore_errors=True)
                        os.makedirs(joined)
                        for i, disk in enumerate(disks):
                            name = "x.zip" if i == len(disks) - 1 else "x.z%02d" % (i + 1)
                            shutil.copy(os.path.join(folder, disk, "setup.ZIP"), os.path.join(joined, name))
                        r = run(["zip", "-s", "0", "x.zip", "--out", "whole.zip"], cwd=joined)
                        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                        files = {}
                        for name in ("a.txt", "sub/seq.txt", "sub/random.bin"):
                            with open(os.path.join(self.src, name), "rb") as f:
                                files[name] = f.read()
                        self.check_contents(os.path.join(joined, "whole.zip"), files)

    def test_split_archive_from_info_zip_as_source(self):
        if not have("zip"):
            self.skipTest("needs Info-ZIP zip")
        split = self.path("split", "parts.zip")
        os.makedirs(os.path.dirname(split))
        r = run(["zip", "-q", "-r", "-s", "64k", split, "."], cwd=self.src)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertTrue(os.path.exists(self.path("split", "parts.z01")))
        b = self.make(split)
        self.check_finished(b)
        self.check_contents(self.path("out.exe"), {"a.txt": b"hello, world\n"})
        self.same_tree(self.extracted(self.path("out.exe")), self.src)
        # Into a set as well; a missing part is named.
        r, folder = self.make_set("48K", source=split)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.same_tree(self.extracted(folder), self.src)
        os.remove(self.path("split", "parts.z02"))
        r = run([MAKE, "--stub", STUB, "-o", self.path("no.exe"), split])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"part 2 cannot be read", r.stderr)
        self.assertFalse(os.path.exists(self.path("no.exe")))

    def test_refused_sizes(self):
        with open(STUB, "rb") as f:
            stub_size = len(f.read())
        cases = [("0", "--span-size takes a size"), ("12Q", "--span-size takes a size"),
                 ("-5", "--span-size takes a size"), ("4096M", "--span-size takes a size"),
                 (str(stub_size), "cannot hold disk 1's self-extractor")]
        for size, message in cases:
            for options in ([], ["--span-exe"]):
                with self.subTest(size=size, options=options):
                    r, folder = self.make_set(size, *options)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn(message.encode(), r.stderr)
                    self.assertEqual(os.listdir(folder), [])


# --- signing --------------------------------------------------------------------------------

class Signing(MakeCase):
    """A finished self-extractor signed with Authenticode afterwards: the signature verifies,
    and the file still passes its checks and extracts, when its CRC leaves the headers out."""

    def setUp(self):
        super().setUp()
        for tool in ("osslsigncode", "openssl"):
            if not have(tool):
                self.fail(tool + " is needed (scripts/setup.sh installs it)")
        self.src = self.path("src")
        make_tree(self.src)
        self.key, self.cert = self.path("key.pem"), self.path("cert.pem")
        r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                 "/CN=Brivel Test Publisher", "-keyout", self.key, "-out", self.cert])
        self.assertEqual(r.returncode, 0, r.stderr.decode())

    def sign(self, unsigned, signed):
        r = run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-n", "Brivel test",
                 "-in", unsigned, "-out", signed])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())

    def test_signed_file_round_trip(self):
        extract = os.environ.get("BRIVEL_EXTRACT", "")
        for options, holds in ((["--sign-ready"], True), (["--crc-skips-headers"], True), ([], False)):
            with self.subTest(options=options):
                unsigned, signed = self.path("unsigned.exe"), self.path("signed.exe")
                for old in (unsigned, signed):
                    if os.path.exists(old):
                        os.remove(old)
                r = run([MAKE, "--stub", STUB, "-o", unsigned] + options + [self.src])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(b"osslsigncode sign" in r.stdout, options == ["--sign-ready"], r.stdout)
                self.sign(unsigned, signed)
                r = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", signed])
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                with open(signed, "rb") as f:
                    b = f.read()
                self.assertEqual(pe_checksum(b), pe_info(b)["checksum"])
                # The signature follows the archive; the end record stays where it was.
                self.assertEqual(b[sfx_header(b)["end"]:sfx_header(b)["end"] + 4], b"PK\x05\x06")
                self.assertEqual(stub_crc(b) == sfx_header(b)["crc"], holds)
                self.check_contents(signed, {"a.txt": b"hello, world\n"})
                if extract:
                    r = run([extract, "-t", signed])
                    self.assertEqual(r.returncode, 0 if holds else 2, r.stderr.decode())
                    if not holds:
                        self.assertIn(b"header corrupt", r.stderr)

    def test_signed_stub_is_refused(self):
        signed = self.path("signed-stub.exe")
        self.sign(STUB, signed)
        r = run([MAKE, "--stub", signed, "-o", self.path("x.exe"), self.src])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"digital signature", r.stderr)
        self.assertFalse(os.path.exists(self.path("x.exe")))



# --- the Windows programs as built ----------------------------------------------------------

class WindowsBuilds(MakeCase):
    def test_no_time_stamps(self):
        """Builds of the same sources give the same bytes: the stub and the tools built for
        Windows beside it carry no link time in their PE headers."""
        folder = os.path.dirname(STUB)
        programs = [STUB] + sorted(os.path.join(folder, n) for n in os.listdir(folder)
                                   if n.startswith(("brivel-make-win", "brivel-extract-win")) and n.endswith(".exe"))
        self.assertTrue(any("brivel-extract-win" in p for p in programs), "no brivel-extract for Windows in " + folder)
        for path in programs:
            with self.subTest(program=os.path.basename(path)):
                with open(path, "rb") as f:
                    b = f.read()
                self.assertEqual(u32(b, u32(b, 0x3C) + 8), 0)

if __name__ == "__main__":
    unittest.main()
