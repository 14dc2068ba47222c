#!/usr/bin/env python3
"""brivel-make --icon, --version-info and --admin: the stub's resources rebuilt in the
finished file, and brivel-extract -l showing them (and the program an installer runs).

Needs BRIVEL_MAKE, BRIVEL_STUB and BRIVEL_EXTRACT in the environment. The resources are read
back by a walk of the tree written here from the format, and by 7-Zip, which unpacks a PE
file's resources and prints its version information as a resource script.
"""
import os
import re
import shutil
import struct
import unittest
import zlib

from test_make import (MAKE, STUB, MakeCase, have, make_tree, pe_checksum, pe_info, run, sfx_header, stub_crc,
                       u16, u32)

EXTRACT = os.environ.get("BRIVEL_EXTRACT", "")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
STUB_LANGUAGE = 0x0409  # src/stub/win32/stub.rc is compiled for U.S. English
VALUE_COLUMN = " " * len("Version info:    ")


# --- icon files -----------------------------------------------------------------------------

def dib(size, bits=32):
    """An icon image as a DIB: BITMAPINFOHEADER (twice the height: colour, then mask)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    colour = bytes([size, 0x40, 0x80, 0xFF]) * (size * size)
    mask = bytes((size + 31) // 32 * 4 * size)
    return header + colour + mask


def png(size):
    rows = b"".join(b"\0" + b"\x10\x20\x30\xff" * size for _ in range(size))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ico(images, kind=1):
    """An .ico file: ICONDIR, one ICONDIRENTRY per (size, data), the images after them."""
    head = struct.pack("<HHH", 0, kind, len(images))
    at = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        head += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), at + len(body))
        body += data
    return head + body


# --- the resource tree, read from the format ------------------------------------------------

def resources(b):
    """{(type, name, language): data} of a PE file, and whether every directory is sorted as
    Windows looks entries up (names first, then ids ascending)."""
    pe = pe_info(b)
    directories = pe["pe"] + 24 + (96 if pe["magic"] == 0x10B else 112)
    rva = u32(b, directories + 16)
    section = next(s for s in pe["sections"] if s["va"] <= rva < s["va"] + s["vsize"])
    to_file = lambda r: section["rawptr"] + r - section["va"]
    root = to_file(rva)
    found, ordered = {}, [True]

    def key(field):
        if not field & 0x80000000:
            return field
        at = root + (field & 0x7FFFFFFF)
        return b[at + 2:at + 2 + 2 * u16(b, at)].decode("utf-16-le")

    def walk(offset, path):
        at = root + offset
        count = u16(b, at + 12) + u16(b, at + 14)
        keys = []
        for i in range(count):
            field, target = struct.unpack_from("<II", b, at + 16 + 8 * i)
            keys.append(key(field))
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + [keys[-1]])
            else:
                data, size = struct.unpack_from("<II", b, root + target)
                found[tuple(path + [keys[-1]])] = b[to_file(data):to_file(data) + size]
        ranked = [(0, k) if isinstance(k, str) else (1, k) for k in keys]
        ordered[0] &= ranked == sorted(ranked)

    walk(0, [])
    return found, ordered[0]


def of_type(found, kind):
    return {k[1:]: v for k, v in found.items() if k[0] == kind}


def version_blocks(d, at=0):
    """A VS_VERSIONINFO block as (key, wType, value bytes, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", d, at)
    end, key_end = at + length, at + 6
    while d[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = d[at + 6:key_end].decode("utf-16-le")
    value = (key_end + 2 + 3) & ~3
    value_end = value + (2 * value_length if kind == 1 else value_length)
    children, child = [], (value_end + 3) & ~3
    while child < end:
        children.append(version_blocks(d, child))
        child = (child + u16(d, child) + 3) & ~3
    return key, kind, d[value:value_end], children


def version_strings(d):
    """The root's key, the fixed part's four version words, the first string table's key
    and its (key, value) pairs, and the VarFileInfo block."""
    key, _, fixed, parts = version_blocks(d)
    strings = {p[0]: p for p in parts}["StringFileInfo"][3][0]
    pairs = [(s[0], s[2].decode("utf-16-le").rstrip("\0")) for s in strings[3]]
    return key, struct.unpack_from("<IIII", fixed, 8), strings[0], pairs, {p[0]: p for p in parts}["VarFileInfo"]


class ResourceCase(MakeCase):
    def setUp(self):
        super().setUp()
        if not (EXTRACT and os.path.isfile(EXTRACT)):
            self.fail("BRIVEL_EXTRACT must name brivel-extract")
        self.src = self.path("src")
        make_tree(self.src)
        with open(STUB, "rb") as f:
            self.stub = f.read()
        self.icon = self.write("app.ico", ico([(16, dib(16)), (32, dib(32, 8)), (256, png(256))]))

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def listing(self, path):
        """The settings lines of brivel-extract -l, continuation lines joined to theirs."""
        r = run([EXTRACT, "-l", path])
        lines = {}
        for line in r.stdout.decode().split("\n\n")[0].splitlines():
            if line.startswith(VALUE_COLUMN):
                lines[name] += "\n" + line[len(VALUE_COLUMN):]
            else:
                name, value = re.match(r"([^:]+):\s+(.*)$", line).groups()
                lines[name] = value
        return r, lines

    def check_sound(self, path, b):
        """The checks a finished file must pass whatever its resources: both CRC and
        CheckSum, the layout of the rebuilt resource section and the payload after it, and
        the archive for Info-ZIP and for the engine."""
        stub, pe, h = pe_info(self.stub), pe_info(b), sfx_header(b)
        self.assertEqual(stub_crc(b), h["crc"])
        self.assertEqual(pe_checksum(b), pe["checksum"])
        self.assertEqual(pe["count"], stub["count"] + 1)
        rsrc, payload = pe["sections"][-2], pe["sections"][-1]
        self.assertEqual(pe["sections"][:-2], stub["sections"][:-1])
        self.assertEqual(rsrc["name"].rstrip(b"\0"), b".rsrc")
        self.assertEqual((rsrc["va"], rsrc["rawptr"]), (stub["sections"][-1]["va"], stub["sections"][-1]["rawptr"]))
        self.assertEqual(rsrc["rawsize"] % pe["falign"], 0)
        self.assertTrue(rsrc["vsize"] <= rsrc["rawsize"] < rsrc["vsize"] + pe["falign"])
        # Before the resources the stub stays as it was, but for the fields the builder owns.
        directories = pe["pe"] + 24 + (96 if pe["magic"] == 0x10B else 112)
        rsrc_header = pe["table"] + 40 * (stub["count"] - 1)
        kept = bytearray(b[:rsrc["rawptr"]])
        for start, end in ((0x28, 0x30), (pe["pe"] + 6, pe["pe"] + 8), (pe["pe"] + 80, pe["pe"] + 84),
                           (pe["pe"] + 88, pe["pe"] + 92), (rsrc_header + 8, rsrc_header + 12),
                           (rsrc_header + 16, rsrc_header + 20), (rsrc_header + 40, rsrc_header + 80),
                           (directories + 20, directories + 24), (h["at"] + 8, h["at"] + 60)):
            kept[start:end] = self.stub[start:end]
        self.assertEqual(bytes(kept), self.stub[:rsrc["rawptr"]])
        self.assertEqual(struct.unpack_from("<II", b, directories + 16), (rsrc["va"], rsrc["vsize"]))
        align = lambda v: (v + pe["salign"] - 1) // pe["salign"] * pe["salign"]
        self.assertEqual(payload["va"], align(rsrc["va"] + rsrc["vsize"]))
        self.assertEqual(payload["rawptr"], rsrc["rawptr"] + rsrc["rawsize"])
        self.assertEqual(pe["image"], align(payload["va"] + payload["vsize"]))
        r = run(["unzip", "-t", path])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        r = run([EXTRACT, "-t", path])
        self.assertEqual(r.returncode, 0, r.stderr.decode())


class Unchanged(ResourceCase):
    def test_without_the_options_the_stub_stays_as_it_is(self):
        """No option: the stub's resources are not rebuilt (the whole stub is kept byte for
        byte, which check_finished checks) and the listing shows the stub's own."""
        b = self.make(self.src)
        self.check_finished(b)
        self.assertEqual(resources(b)[0], resources(self.stub)[0])
        r, s = self.listing(self.path("out.exe"))
        self.assertEqual(r.returncode, 0, r.stderr)
        icons = sorted(of_type(resources(self.stub)[0], RT_ICON))
        self.assertEqual((s["Admin rights"], s["Version info"], s["Run"], s["Run folder"]),
                         ("not requested", "(none)", "(none)", "(none)"))
        self.assertRegex(s["Icon"], r"^%d images?: \d+x\d+" % len(icons))

    def test_the_same_input_gives_the_same_bytes(self):
        options = ["--icon", self.icon, "--admin", "--version-info", "ProductName=Same"]
        first = self.make(self.src, *options)
        self.assertEqual(self.make(self.src, *options, output=self.path("again.exe")), first)


class Icon(ResourceCase):
    def test_every_image_replaces_the_stubs_icon(self):
        images = [(16, dib(16)), (32, dib(32, 8)), (48, png(48)), (256, png(256))]
        icon = self.write("four.ico", ico(images))
        b = self.make(self.src, "--icon", icon)
        self.check_sound(self.path("out.exe"), b)
        found, ordered = resources(b)
        self.assertTrue(ordered)
        stub_found = resources(self.stub)[0]
        (group_key, group), = of_type(found, RT_GROUP_ICON).items()
        self.assertEqual(group_key, (1, STUB_LANGUAGE))
        self.assertEqual(list(of_type(stub_found, RT_GROUP_ICON)), [group_key])  # the stub's id and language
        self.assertEqual(of_type(found, RT_ICON),
                         {(i + 1, STUB_LANGUAGE): data for i, (_, data) in enumerate(images)})
        # GRPICONDIR: the file's entries without their offsets, each with its RT_ICON id.
        with open(icon, "rb") as f:
            entries = f.read()[6:6 + 16 * len(images)]
        self.assertEqual(group, struct.pack("<HHH", 0, 1, len(images)) +
                         b"".join(entries[16 * i:16 * i + 12] + struct.pack("<H", i + 1) for i in range(len(images))))
        self.assertEqual(of_type(found, RT_MANIFEST), of_type(stub_found, RT_MANIFEST))
        self.assertEqual(self.listing(self.path("out.exe"))[1]["Icon"], "4 images: 16x16, 32x32, 48x48, 256x256")
        if have("7z"):
            r = run(["7z", "x", "-tPE", "-so", self.path("out.exe"), ".rsrc/ICON/4"])
            self.assertEqual(r.stdout, images[3][1])

    def test_damaged_and_other_files_are_refused(self):
        good = ico([(16, dib(16)), (32, dib(32))])
        images_at = 6 + 32
        cases = [
            ("empty", b"", "is not an icon file"),
            ("a PNG file", png(16), "is not an icon file"),
            ("a cursor", ico([(16, dib(16))], kind=2), "is not an icon file"),
            ("no images", struct.pack("<HHH", 0, 1, 0), "holds no images"),
            ("directory cut short", good[:6 + 20], "is cut short"),
            ("image cut short", good[:-1], "image 2 of icon"),
            ("image before the directory's end", good[:18] + struct.pack("<I", 6) + good[22:],
             "image 1 of icon"),
            ("empty image", good[:14] + struct.pack("<I", 0) + good[18:], "image 1 of icon"),
            ("neither PNG nor DIB", good[:images_at] + b"GIF89a" + good[images_at + 6:], "neither a PNG nor a bitmap"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = self.write("bad.ico", data)
                line = self.expect_refusal(["--stub", STUB, "-o", self.path("x.exe"), "--icon", path, self.src],
                                           message, self.path("x.exe"))
                self.assertIn(path, line)
        self.expect_refusal(["--stub", STUB, "-o", self.path("x.exe"), "--icon", self.path("missing.ico"), self.src],
                            "missing.ico", self.path("x.exe"))


class VersionInfo(ResourceCase):
    STRINGS = [("ProductName", "Example Installer"), ("CompanyName", "Übung & Co. — 例 😀"),
               ("FileDescription", "Setup"), ("FileVersion", "1.2.3.4"), ("ProductVersion", "2.0 beta"),
               ("LegalCopyright", "© 2025"), ("OriginalFilename", "setup.exe")]

    def test_strings_round_trip(self):
        options = [o for k, v in self.STRINGS for o in ("--version-info", k + "=" + v)]
        b = self.make(self.src, *options)
        self.check_sound(self.path("out.exe"), b)
        found, ordered = resources(b)
        self.assertTrue(ordered)
        (key, data), = of_type(found, RT_VERSION).items()
        self.assertEqual(key, (1, STUB_LANGUAGE))
        root, fixed, table, pairs, var = version_strings(data)
        self.assertEqual(root, "VS_VERSION_INFO")
        self.assertEqual(u16(data, 0), len(data))
        # FileVersion parses; "2.0 beta" does not, so the fixed product version is 0.
        self.assertEqual(fixed, (0x00010002, 0x00030004, 0, 0))
        self.assertEqual(table, "040904B0")
        self.assertEqual(pairs, self.STRINGS)
        self.assertEqual(var[3][0][0], "Translation")
        self.assertEqual(var[3][0][2], struct.pack("<HH", 0x0409, 1200))
        self.assertEqual(self.listing(self.path("out.exe"))[1]["Version info"],
                         "\n".join(k + "=" + v for k, v in self.STRINGS))
        if have("7z"):
            r = run(["7z", "x", "-tPE", "-so", self.path("out.exe"), ".rsrc/version.txt"])
            text = r.stdout.decode("utf-16-le").lstrip("\ufeff")  # 7-Zip writes the script in UTF-16
            self.assertRegex(text, r"FILEVERSION\s+1,2,3,4")
            self.assertEqual(re.findall(r'VALUE "(\w+)",\s+"(.*)"', text), self.STRINGS)

    def test_version_numbers(self):
        cases = [("1", (0x00010000, 0)), ("1.2", (0x00010002, 0)), ("65535.0.0.7", (0xFFFF0000, 7)),
                 ("1.2.3.4.5", (0, 0)), ("65536", (0, 0)), ("1..2", (0, 0)), ("v1.2", (0, 0)), ("1.2.", (0, 0))]
        for text, words in cases:
            with self.subTest(text):
                b = self.make(self.src, "--version-info", "ProductVersion=" + text)
                data = of_type(resources(b)[0], RT_VERSION)[(1, STUB_LANGUAGE)]
                self.assertEqual(version_strings(data)[1], (0, 0) + words)


class Admin(ResourceCase):
    def test_manifest_asks_for_administrator_rights(self):
        for options, level, shown in ((["--admin"], b"requireAdministrator", "requested"),
                                      ([], b"asInvoker", "not requested")):
            with self.subTest(options=options):
                b = self.make(self.src, *options)
                if options:
                    self.check_sound(self.path("out.exe"), b)
                (manifest,) = of_type(resources(b)[0], RT_MANIFEST).values()
                self.assertEqual(re.findall(rb'requestedExecutionLevel level="(\w+)"', manifest), [level])
                (stub_manifest,) = of_type(resources(self.stub)[0], RT_MANIFEST).values()
                self.assertEqual(manifest.replace(level, b"asInvoker"), stub_manifest)
                self.assertEqual(self.listing(self.path("out.exe"))[1]["Admin rights"], shown)

    def test_a_manifest_without_the_attribute_is_refused(self):
        """The builder replaces the attribute as the stub writes it; the listing reads any
        quoting."""
        at = self.stub.index(b'level="asInvoker"')
        stub = self.write("stub.exe", self.stub[:at] + b"level='asInvoker'" + self.stub[at + 17:])
        self.expect_refusal(["--stub", stub, "-o", self.path("x.exe"), "--admin", self.src], "exactly once",
                            self.path("x.exe"))
        r = run([MAKE, "--stub", stub, "-o", self.path("plain.exe"), self.src])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.listing(self.path("plain.exe"))[1]["Admin rights"], "not requested")


class Finished(ResourceCase):
    def test_all_three_signed(self):
        """--sign-ready with all three: Authenticode signs and verifies the file, and it
        still passes its own checks."""
        for tool in ("osslsigncode", "openssl"):
            if not have(tool):
                self.fail(tool + " is needed (scripts/setup.sh installs it)")
        unsigned, signed = self.path("unsigned.exe"), self.path("signed.exe")
        b = self.make(self.src, "--sign-ready", "--icon", self.icon, "--admin", "--version-info", "ProductName=Signed",
                      output=unsigned)
        self.check_sound(unsigned, b)
        key, cert = self.path("key.pem"), self.path("cert.pem")
        r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                 "/CN=Brivel Test Publisher", "-keyout", key, "-out", cert])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        r = run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Brivel test", "-in", unsigned, "-out", signed])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        r = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        with open(signed, "rb") as f:
            s = f.read()
        self.assertEqual(pe_checksum(s), pe_info(s)["checksum"])
        self.assertEqual(stub_crc(s), sfx_header(s)["crc"])
        r = run([EXTRACT, "-t", signed])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        r, lines = self.listing(signed)
        self.assertEqual((lines["Admin rights"], lines["Icon"], lines["Version info"]),
                         ("requested", "3 images: 16x16, 32x32, 256x256", "ProductName=Signed"))

    def test_a_stub_whose_resources_are_not_last_is_refused(self):
        """Data after the resource section: rebuilding it would cut the data off."""
        stub = self.write("stub.exe", self.stub + bytes(512))
        self.expect_refusal(["--stub", stub, "-o", self.path("x.exe"), "--admin", self.src],
                            "must be its last", self.path("x.exe"))


class Listing(ResourceCase):
    def test_the_program_an_installer_runs(self):
        cases = [
            (["--run", "sub/setup.exe /quiet  /log x"], "sub\\setup.exe /quiet  /log x", "the unzip folder"),
            (["--run", "sub/setup.exe", "--temp"], "sub\\setup.exe", "private temporary folder, removed afterwards"),
            (["--run", '"my setup.exe" /S'], '"my setup.exe" /S', "the unzip folder"),
        ]
        for name in ("sub/setup.exe", "my setup.exe"):
            shutil.copy(self.path("src", "a.txt"), self.path("src", name))
        for options, command, folder in cases:
            with self.subTest(options=options):
                self.make(self.src, *options)
                r, s = self.listing(self.path("out.exe"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual((s["Run"], s["Run folder"]), (command, folder))

    def test_damaged_resources_are_named_and_the_listing_goes_on(self):
        """Damage inside the resources: each part that cannot be read says so, the rest is
        shown, and the listing reaches its entries as far as start-up allows."""
        b = self.make(self.src, "--icon", self.icon, "--version-info", "ProductName=P")
        pe = pe_info(b)
        rsrc = pe["sections"][-2]
        root = rsrc["rawptr"]
        found, _ = resources(b)

        def at(data):
            return b.index(data, root)

        group, version = of_type(found, RT_GROUP_ICON)[(1, STUB_LANGUAGE)], of_type(found, RT_VERSION)[(1, STUB_LANGUAGE)]
        cases = [
            # the root directory claims more entries than its section holds
            ("root count", root + 14, struct.pack("<H", 0xFFFF), ("(damaged)",) * 3),
            # the first type's entry leads back to the root: a loop
            ("loop", root + 16 + 4, struct.pack("<I", 0x80000000), ("(damaged)",) * 3),
            ("group count", at(group) + 4, struct.pack("<H", 200), ("not requested", "(damaged)", "ProductName=P")),
            ("group names a missing icon", at(group) + 6 + 12, struct.pack("<H", 9),
             ("not requested", "(damaged)", "ProductName=P")),
            ("version length", at(version), struct.pack("<H", 0xFFF0),
             ("not requested", "3 images: 16x16, 32x32, 256x256", "(damaged)")),
        ]
        for name, offset, patch, shown in cases:
            with self.subTest(name):
                damaged = self.write("damaged.exe", b[:offset] + patch + b[offset + len(patch):])
                r, s = self.listing(damaged)
                self.assertEqual((s["Admin rights"], s["Icon"], s["Version info"]), shown)
                self.assertIn(b"Integrity CRC:   %08X, does not hold" % sfx_header(b)["crc"], r.stdout)
                self.assertEqual(r.returncode, 2)


if __name__ == "__main__":
    unittest.main()
