#!/usr/bin/env python3
"""Self-extractors of any size. ZIP64 records as the engine reads them: archives written
with ZIP64 sizes, ZIP64 end records and locators by other tools (forced for small files),
joined to the stub by hand, listed, tested and unpacked by brivel-extract; damaged ZIP64
fields refused. The payload's two layouts: in a section of the image, or after it.

Needs BRIVEL_MAKE and BRIVEL_STUB; brivel-extract is found beside the build's tools.
"""
import os
import shutil
import struct
import subprocess
import unittest
import zipfile

import test_make as tm
from test_run import EXTRACT

SFXX_LARGE = 0x10
FILES = {"a.txt": b"hello, world\n", "sub/seq.txt": b"".join(b"%d\n" % i for i in range(3000))}


def files_below(folder):
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return found


def join_with_stub(archive, joined):
    """Stub + empty options block + ARCHIVE, the header filled in by hand (no CRC)."""
    with open(tm.STUB, "rb") as f:
        stub = bytearray(f.read())
    with open(archive, "rb") as f:
        data = f.read()
    options = b"\0" * 5
    b = bytearray(bytes(stub) + options + data)
    at = b.index(tm.MARKER)
    end = b.rindex(b"PK\x05\x06")
    total = sum(len(d) for d in FILES.values())
    struct.pack_into("<IIIIII", b, at + 8, 0, len(stub) + len(options), len(stub), end, total, 0)
    struct.pack_into("<H", b, at + 42, 0xFFFF)
    struct.pack_into("<I", b, at + 54, tm.pe_info(bytes(stub))["entry"])
    with open(joined, "wb") as f:
        f.write(b)
    return joined


def write_files(folder, files):
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def python_forced(src, dest):
    with zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as z:
        for name in FILES:
            with z.open(name, "w", force_zip64=True) as f, open(os.path.join(src, name), "rb") as g:
                f.write(g.read())


def info_zip_forced(src, dest):
    subprocess.run(["zip", "-q", "-fz", dest, *FILES], cwd=src, check=True)


def info_zip_piped(src, dest):
    # From a pipe: sizes in 24-byte data descriptors.
    with open(dest, "wb") as out:
        subprocess.run(["zip", "-q", "-fz", "-", "-"], cwd=src, check=True, stdout=out,
                       input=FILES["a.txt"] + FILES["sub/seq.txt"])


# bsdtar's ZIP64 archives are streamed (sizes only in the data descriptors), which the
# self-extractor never reads: brivel-make rebuilds such archives. 7-Zip writes ZIP64
# records only where a value needs them.
WRITERS = {"zipfile force_zip64": python_forced, "zip -fz": info_zip_forced, "zip -fz from a pipe": info_zip_piped}


class Zip64Read(tm.MakeCase):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        write_files(self.src, FILES)

    def extract(self, *args):
        return tm.run([EXTRACT, *args])

    def test_archives_with_zip64_records_from_other_tools(self):
        for writer, make in WRITERS.items():
            with self.subTest(writer=writer):
                archive = self.path(writer.replace(" ", "-") + ".zip")
                make(self.src, archive)
                with open(archive, "rb") as f:
                    data = f.read()
                self.assertIn(b"\x01\x00", data)  # some ZIP64 extra field is there
                joined = join_with_stub(archive, self.path("joined.exe"))
                r = self.extract("-t", joined)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                r = self.extract("-l", joined)
                self.assertEqual(r.returncode, 0, r.stderr)
                with zipfile.ZipFile(archive) as z:
                    for info in z.infolist():
                        self.assertRegex(r.stdout.decode(), r"\s%d\s+%d\s.*%s\n" % (info.file_size, info.compress_size,
                                                                                   info.filename))
                out = self.path("out")
                shutil.rmtree(out, ignore_errors=True)
                r = self.extract("-d", out, joined)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                if writer.endswith("pipe"):
                    self.assertEqual(tm.run(["cat", os.path.join(out, "-")]).stdout, b"".join(FILES.values()))
                else:
                    for name, content in FILES.items():
                        with open(os.path.join(out, name), "rb") as f:
                            self.assertEqual(f.read(), content, name)

    def test_damaged_zip64_fields_are_refused(self):
        archive = self.path("forced.zip")
        python_forced(self.src, archive)
        with open(archive, "rb") as f:
            good = f.read()
        local = good.index(b"PK\x03\x04")
        extra = local + 30 + struct.unpack_from("<H", good, local + 26)[0]
        self.assertEqual(struct.unpack_from("<HH", good, extra), (1, 16))

        def sizes(usize, csize):
            return lambda b: struct.pack_into("<QQ", b, extra + 4, usize, csize)

        def short_field(b):
            struct.pack_into("<H", b, extra + 2, 8)  # room for one of the two sizes

        differs = "ZIP damaged: file a.txt: its local header differs from the central directory"
        cases = [  # why, change, message on standard error, a.txt written
            # Sizes in the local header that its central record does not state.
            ("compressed size beyond the file", sizes(13, 1 << 40), differs, False),
            ("uncompressed size larger than the data gives", sizes(1 << 33, 15), differs, False),
            ("a size with the top bits set", sizes(1 << 63, 15), "Invalid ZIP header", False),
            ("a field too short for its sizes", short_field, "Invalid ZIP header", False),
        ]
        for why, change, message, written in cases:
            with self.subTest(why):
                b = bytearray(good)
                change(b)
                with open(archive, "wb") as f:
                    f.write(b)
                joined = join_with_stub(archive, self.path("damaged.exe"))
                out = self.path("out-damaged")
                shutil.rmtree(out, ignore_errors=True)
                r = self.extract("-d", out, joined)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(files_below(out),
                                 {"a.txt": FILES["a.txt"]} if written else {})


class Layout(tm.MakeCase):
    """Where the payload goes: a section of the image (small payloads, as always) or after
    the image, where Windows never maps it; both pass every check, sign and verify."""

    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        tm.make_tree(self.src)
        self.key, self.cert = self.path("key.pem"), self.path("cert.pem")
        r = tm.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                    "/CN=Brivel Test Publisher", "-keyout", self.key, "-out", self.cert])
        self.assertEqual(r.returncode, 0, r.stderr.decode())

    def sign(self, unsigned, signed):
        r = tm.run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-n", "Brivel test",
                    "-in", unsigned, "-out", signed])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())

    def test_both_layouts(self):
        with open(tm.STUB, "rb") as f:
            stub = tm.pe_info(f.read())
        for layout in ("section", "overlay"):
            with self.subTest(layout=layout):
                out = self.path(layout + ".exe")
                b = self.make(self.src, "--layout", layout, "--sign-ready", output=out)
                pe, h = tm.pe_info(b), tm.sfx_header(b)
                names = [s["name"] for s in pe["sections"]]
                if layout == "section":
                    self.assertEqual(names[-1], b"_brivel_")
                    self.check_finished(b)
                else:
                    # The image is the stub's own; the options and the archive follow it.
                    self.assertEqual((pe["sections"], pe["image"]), (stub["sections"], stub["image"]))
                    last = stub["sections"][-1]
                    self.assertEqual(h["options"], last["rawptr"] + last["rawsize"])
                    self.assertEqual(tm.stub_crc(b), h["crc"])
                    self.assertEqual(tm.pe_checksum(b), pe["checksum"])
                listed = tm.run([EXTRACT, "-l", out]).stdout.decode()
                self.assertIn("Layout:          " + ("in the image's last section" if layout == "section"
                                                     else "after the image (never mapped)"), listed)
                signed = self.path(layout + "-signed.exe")
                self.sign(out, signed)
                r = tm.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", signed])
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                for check in ([EXTRACT, "-t", signed], ["unzip", "-tq", signed], ["7z", "t", "-tzip", signed]):
                    r = tm.run(check)
                    self.assertEqual(r.returncode, 0, (check, r.stdout + r.stderr))
                self.check_contents(signed, {"a.txt": b"hello, world\n"})

    def test_layout_must_be_known(self):
        out = self.path("refused.exe")
        self.expect_refusal(["--stub", tm.STUB, "-o", out, "--layout", "middle", self.src],
                            "--layout takes section, overlay or auto", out)


class ManyEntries(tm.MakeCase):
    """More entries than the end record can count: ZIP64 end records, read and written."""

    def test_an_archive_of_70000_entries(self):
        names = ["d%02d/f%05d.txt" % (i // 1000, i) for i in range(70000)]
        archive = self.path("many.zip")
        with zipfile.ZipFile(archive, "w") as z:  # writes a ZIP64 end record for so many
            for name in names:
                z.writestr(name, name.encode())
        self.check_many(archive, names)

    def test_7zip_writes_zip64_records_for_70000_entries(self):
        # 7-Zip has no switch that forces ZIP64; so many entries make it write the records.
        src = self.path("many")
        names = ["d%02d/f%05d.txt" % (i // 1000, i) for i in range(70000)]
        for name in names:
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(name.encode())
        archive = self.path("many7.zip")
        tm.run(["7z", "a", "-tzip", "-mx=1", archive, "."], cwd=src)
        with zipfile.ZipFile(archive) as z:
            listed = sorted(n for n in z.namelist() if not n.endswith("/"))
        self.assertEqual(listed, names)
        self.check_many(archive, None)

    def check_many(self, archive, names):
        """The archive's ZIP64 end record read; the self-extractor written with its own;
        names: the entries' names in order (None: not compared)."""
        with open(archive, "rb") as f:
            self.assertIn(b"PK\x06\x06", f.read()[-200:])
        out = self.path("many.exe")
        b = self.make(archive, output=out)
        end = tm.sfx_header(b)["end"]
        self.assertEqual(struct.unpack_from("<HH", b, end + 8), (0xFFFF, 0xFFFF))
        self.assertEqual(b[end - 20:end - 16], b"PK\x06\x07")
        zip64_end = struct.unpack_from("<Q", b, end - 12)[0]
        self.assertEqual(b[zip64_end:zip64_end + 4], b"PK\x06\x06")
        count = struct.unpack_from("<Q", b, zip64_end + 24)[0]
        self.assertGreaterEqual(count, 70000)
        self.assertEqual(struct.unpack_from("<Q", b, zip64_end + 32)[0], count)
        for check in (["unzip", "-tq", out], [EXTRACT, "-t", out]):
            r = tm.run(check)
            self.assertEqual(r.returncode, 0, (check, r.stdout[-500:] + r.stderr[-500:]))
        with zipfile.ZipFile(out) as z:
            self.assertEqual(len(z.namelist()), count)
            if names:
                self.assertEqual(z.namelist(), names)

    def test_fewer_entries_write_no_zip64_record(self):
        small = self.make(self.src_of_two(), output=self.path("small.exe"))
        self.assertNotIn(b"PK\x06\x06", small)

    def src_of_two(self):
        src = self.path("two")
        os.makedirs(src)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(src, name), "wb") as f:
                f.write(name.encode())
        return src


class Zip64Sources(tm.MakeCase):
    """ZIP64 archives from other tools as sources: their ZIP64 records give the values, and
    the self-extractor is written without them where every value fits."""

    def test_archives_that_other_tools_wrote_with_zip64_records(self):
        src = self.path("src")
        files = tm.make_tree(src)
        zip64 = self.path("zip64.zip")
        tm.run(["zip", "-q", "-r", "-fz", zip64, "."], cwd=src)
        with open(zip64, "rb") as f:
            z64 = f.read()
        # Info-ZIP leaves the central directory's offset to the ZIP64 end record; with the
        # real value in the end record only the ZIP64 records say ZIP64.
        record = z64.index(b"PK\x06\x06")
        z64_real = tm.patched(z64, z64.rindex(b"PK\x05\x06") + 16, z64[record + 48:record + 52])
        python64 = self.path("python64.zip")
        with zipfile.ZipFile(python64, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
            for name, data in files.items():
                with z.open(name, "w", force_zip64=True) as f:
                    f.write(data)
        bsdtar64 = self.path("bsdtar64.zip")
        tm.run(["bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf", bsdtar64, *files], cwd=src)
        cases = [  # name, archive bytes or path
            ("zip -fz", zip64), ("zip -fz, real offset in the end record", z64_real),
            ("zip -fz behind a prefix", b"MZ" + bytes(510) + z64_real), ("zipfile force_zip64", python64),
            ("bsdtar zip64", bsdtar64),
        ]
        for name, archive in cases:
            with self.subTest(archive=name):
                if isinstance(archive, bytes):
                    path = self.path("case.zip")
                    with open(path, "wb") as f:
                        f.write(archive)
                    archive = path
                out = self.path("out.exe")
                b = self.make(archive, output=out)
                self.check_finished(b)
                self.assertNotIn(b"PK\x06\x06", b)
                self.check_contents(out, files)

    def test_zip64_records_that_lie_are_refused_by_name(self):
        src = self.path("src")
        tm.make_tree(src)
        archive = self.path("zip64.zip")
        tm.run(["zip", "-q", "-r", "-fz", archive, "."], cwd=src)
        with open(archive, "rb") as f:
            z = f.read()
        locator, record = z.rindex(b"PK\x06\x07"), z.rindex(b"PK\x06\x06")
        central = z.index(b"PK\x01\x02")
        name_length, extra_length = struct.unpack_from("<HH", z, central + 28)
        extra = central + 46 + name_length
        while struct.unpack_from("<H", z, extra)[0] != 1:  # the entry's ZIP64 block
            extra += 4 + struct.unpack_from("<H", z, extra + 2)[0]
        name = z[central + 46:central + 46 + name_length].decode()
        beyond = struct.pack("<Q", len(z) + 1000)
        cases = [  # what lies, the bytes, what the refusal says
            ("locator points nowhere", tm.patched(z, locator + 8, beyond),
             "leaves values to a ZIP64 record that is not there"),
            ("directory offset beyond the file", tm.patched(z, record + 48, beyond),
             "its central directory does not lie where the end record says"),
            ("directory size", tm.patched(z, record + 40, struct.pack("<Q", 100000)),
             "its central directory does not lie where the end record says"),
            ("entry count", tm.patched(z, record + 24, struct.pack("<QQ", 1, 1)),
             "is damaged"),
            ("entry size", tm.patched(z, extra + 4, struct.pack("<Q", 123456789)),
             'entry "%s" of %s: its local header and its central record disagree on the size' % (name, self.path("damaged.zip"))),
            ("entry size that would wrap around", tm.patched(z, extra + 4, struct.pack("<Q", 2**64 - 64)),
             'entry "%s" of %s: its ZIP64 extra field holds a size or offset of 2^62 or more' % (name, self.path("damaged.zip"))),
        ]
        for what, damaged, message in cases:
            with self.subTest(what):
                path = self.path("damaged.zip")
                with open(path, "wb") as f:
                    f.write(damaged)
                out = self.path("damaged.exe")
                self.expect_refusal(["--stub", tm.STUB, "-o", out, path], message, out)


def make_measured(source, out, *options):
    """Runs brivel-make; returns its peak resident memory in KiB."""
    proc = subprocess.Popen([tm.MAKE, "--stub", tm.STUB, "-o", out, *options, source], stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("brivel-make failed: " + err.decode(errors="replace"))
    return usage.ru_maxrss


class BeyondFourGiB(tm.MakeCase):
    """A folder of over 4 GiB: a sparse file larger than 4 GiB, then small files. Stored,
    their records lie beyond 4 GiB in the file; deflated, only the large entry's sizes
    need ZIP64. The stored one is then the source of another. Either way the builder's
    memory stays at a few megabytes of buffers, and every tool reads the file."""

    def check_large(self, out, big, stored):
        with open(out, "rb") as f:
            head = f.read(1 << 16)
        h = tm.sfx_header(head)
        # The upper halves: the entries add up to 4 GiB and more; stored, the end record
        # lies beyond 4 GiB.
        self.assertEqual(h["extensions"] & SFXX_LARGE, SFXX_LARGE)
        self.assertEqual((h["r48"], h["r36"]), (1, 1 if stored else 0))
        with open(out, "rb") as f:
            f.seek(h["end"] | h["r36"] << 32)
            self.assertEqual(f.read(4), b"PK\x05\x06")
        with zipfile.ZipFile(out) as z:
            infos = {i.filename: i for i in z.infolist()}
            self.assertEqual(infos["0-big.bin"].file_size, big)
            self.assertEqual(infos["0-big.bin"].compress_type, zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
            self.assertEqual(infos["sub/seq.txt"].header_offset > (4 << 30), stored)
            for name, data in FILES.items():
                self.assertEqual(z.read(name), data)
        listing = tm.run([EXTRACT, "-l", out]).stdout.decode()
        # Small enough to map, the deflated one stays in its section.
        self.assertIn("Layout:          " + ("after the image" if stored else "in the image's last section"), listing)
        self.assertRegex(listing, r"\b%d +\d+ +%s .* 0-big.bin" % (big, "stored" if stored else "deflated"))
        for check in ([EXTRACT, "-t", out], ["unzip", "-tq", out], ["7z", "t", out]):
            r = tm.run(check)
            self.assertEqual(r.returncode, 0, r.stdout.decode()[-2000:] + r.stderr.decode())
            self.assertNotIn(b"WARNING", r.stdout)

    def test_large_entry_stored_and_deflated(self):
        src = self.path("src")
        write_files(src, FILES)
        big = (4 << 30) + (1 << 20) + 7
        with open(os.path.join(src, "0-big.bin"), "wb") as f:
            f.truncate(big)
        deflated, stored, copied = self.path("deflated.exe"), self.path("stored.exe"), self.path("copied.exe")
        self.assertLess(make_measured(src, deflated, "--level", "6"), 256 << 10, "peak memory in KiB")
        self.check_large(deflated, big, False)
        os.remove(deflated)
        self.assertLess(make_measured(src, stored, "--level", "0"), 256 << 10, "peak memory in KiB")
        self.check_large(stored, big, True)
        # A signature's place is a 32-bit offset after the data: too large to sign.
        self.expect_refusal(["--stub", tm.STUB, "-o", self.path("signed.exe"), "--level", "0", "--sign-ready", src],
                            "a Windows executable's signature lies at a 32-bit offset", self.path("signed.exe"))
        # The same as an archive source: read where it lies, never whole.
        self.assertLess(make_measured(stored, copied), 256 << 10, "peak memory in KiB")
        os.remove(stored)
        self.check_large(copied, big, True)


class TooLarge(tm.MakeCase):
    def test_a_large_file_that_is_no_archive_is_refused_by_its_end(self):
        # Sparse: a builder reading it whole first would take minutes and gigabytes.
        archive = self.path("big.zip")
        with open(archive, "wb") as f:
            f.truncate(4200 << 20)
        out = self.path("out.exe")
        self.expect_refusal(["--stub", tm.STUB, "-o", out, archive], "big.zip is not a ZIP archive", out)


if __name__ == "__main__":
    unittest.main()
