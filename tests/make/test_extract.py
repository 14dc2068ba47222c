#!/usr/bin/env python3
"""brivel-extract -l and -t on self-extractors made by brivel-make, joined by hand and
damaged after building.

Needs BRIVEL_MAKE, BRIVEL_STUB and BRIVEL_EXTRACT in the environment. The listing is
checked against Python's zipfile reading the same file; the test mode against extraction
of the same file, message for message.
"""
import os
import re
import resource
import shutil
import struct
import subprocess
import unittest
import zipfile

from test_make import MAKE, STUB, MakeCase, have, make_tree, pe_info, run, sfx_header, stub_crc, u16, u32

EXTRACT = os.environ.get("BRIVEL_EXTRACT", "")
# What the listing must call the stub under test.
KINDS = {0x10B: "PE32 i386", 0x20B: "PE32+ x86-64"}
STUB_KIND = KINDS.get(pe_info(open(STUB, "rb").read())["magic"]) if os.path.isfile(STUB) else None
BOX = "Brivel Self-Extractor: "


def settings(listing):
    """The 'Name:  value' lines before the entries; an indented line continues the value
    above it (the version information's KEY=VALUE lines)."""
    found = {}
    for line in listing.split("\n\n")[0].splitlines():
        if line.startswith(" "):
            found[name] += "\n" + line.lstrip()
        else:
            name, value = re.match(r"([^:]+):\s+(.*)$", line).groups()
            found[name] = value
    return found


def entry_lines(listing):
    lines = listing.split("\n\n")[1].splitlines()
    return lines[1:-1]  # between the column heads and the totals


def boxes(stderr):
    """What the engine showed, in order, with the unzip folder's "out/" taken off paths."""
    return [l.replace("out/", "") for l in stderr.decode("utf-8", "replace").splitlines() if l.startswith(BOX)]


class ExtractCase(MakeCase):
    def setUp(self):
        super().setUp()
        if not (EXTRACT and os.path.isfile(EXTRACT)):
            self.fail("BRIVEL_EXTRACT must name brivel-extract")

    def extract(self, *args, cwd=None, stdin=b""):
        return run([EXTRACT] + list(args), cwd=cwd or self.tmp, input=stdin)


class Listing(ExtractCase):
    def check_entries(self, path, listing):
        """Every entry line against zipfile's view of the same archive."""
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
        lines = entry_lines(listing)
        self.assertEqual(len(lines), len(infos), listing)
        for info, line in zip(infos, lines):
            size, packed, method, date, time, encrypted, name = line.split(None, 6)
            self.assertEqual(name, info.filename)
            self.assertEqual((int(size), int(packed)), (info.file_size, info.compress_size), name)
            self.assertEqual(method, {0: "stored", 8: "deflated"}[info.compress_type], name)
            self.assertEqual(date + " " + time, "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time, name)
            self.assertEqual(encrypted, "yes" if info.flag_bits & 1 else "no", name)

    def test_settings_and_entries_of_files_brivel_make_made(self):
        src = self.path("src")
        make_tree(src)
        writers = [("zip", ["zip", "-q", "-r", "-9"]), ("zip", ["zip", "-q", "-r", "-P", "pw"]),
                   ("7z", ["7z", "a", "-tzip"])]
        options = ["--title", "My title", "--message", "Line one\nline two", "--folder", "C:\\Out",
                   "--info", "About", "--overwrite", "--auto", "--crc-skips-headers"]
        for tool, command in writers:
            with self.subTest(command=command):
                if not have(tool):
                    self.skipTest(tool + " is not installed")
                archive = self.path("in.zip")
                if os.path.exists(archive):
                    os.remove(archive)
                subprocess.run(command + [archive, "."], cwd=src, check=True, capture_output=True)
                out = self.path("out.exe")
                b = self.make(archive, *options, output=out)
                h = sfx_header(b)
                r = self.extract("-l", out)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, b"")
                listing = r.stdout.decode()
                s = settings(listing)
                self.assertEqual(s["Stub"], "%s, %d bytes" % (STUB_KIND, h["options"]))
                wanted = ["overwrite", "title", "auto", "crc-skips-headers"]
                if "-P" in command:
                    wanted.insert(2, "encrypted")
                self.assertEqual(s["Flags"], " ".join(wanted))
                self.assertEqual(s["Default folder"], "C:\\Out")
                self.assertEqual(s["Title"], "My title")
                self.assertEqual(s["Message"], "Line one\\nline two")
                self.assertEqual(s["Info text"], "About")
                self.assertEqual(s["Integrity CRC"], "%08X, holds" % h["crc"])
                self.assertEqual(s["End record"], "at %d, found" % h["end"])
                self.assertEqual(s["Complete"], "yes")
                self.check_entries(out, listing)

    def test_texts_left_out(self):
        src = self.path("src")
        make_tree(src)
        out = self.path("out.exe")
        self.make(src, "--folder", ".", output=out)
        s = settings(self.extract("-l", out).stdout.decode())
        self.assertEqual(s["Default folder"], ". (the self-extractor's own folder)")
        self.assertEqual((s["Title"], s["Message"], s["Info text"], s["Flags"]), ("(none)",) * 4)

    def test_stub_kind_from_the_pe_headers(self):
        src = self.path("src")
        make_tree(src)
        b = self.make(src)
        pe = pe_info(b)["pe"]
        cases = [
            (0x14C, 0x10B, "PE32 i386"),
            (0x8664, 0x20B, "PE32+ x86-64"),
            (0x1C0, 0x10B, "PE32 machine 0x01C0"),
        ]
        for machine, magic, kind in cases:
            with self.subTest(kind=kind):
                f = bytearray(b)
                struct.pack_into("<H", f, pe + 4, machine)
                struct.pack_into("<H", f, pe + 24, magic)
                path = self.path("kind.exe")
                with open(path, "wb") as out:
                    out.write(f)
                r = self.extract("-l", path)
                self.assertTrue(settings(r.stdout.decode())["Stub"].startswith(kind + ", "), r.stdout)

    def test_a_file_joined_by_hand(self):
        """The stub, an options block and an archive from zip, joined here; zip -A moves the
        archive's offsets, the header is filled in without brivel-make (no CRC)."""
        src = self.path("src")
        make_tree(src)
        archive = self.path("in.zip")
        subprocess.run(["zip", "-q", "-r", archive, "."], cwd=src, check=True)
        with open(STUB_PATH, "rb") as f:
            stub = bytearray(f.read())
        options = b"\0\0Hand made\0\0\0"
        with open(archive, "rb") as f:
            data = f.read()
        joined = self.path("joined.exe")
        with open(joined, "wb") as f:
            f.write(bytes(stub) + options + data)
        subprocess.run(["zip", "-q", "-A", joined], check=True)
        with open(joined, "rb") as f:
            b = bytearray(f.read())
        at = b.index(b"KVT\x01sfx\x02")
        covered = len(stub) + len(options)
        end = b.rindex(b"PK\x05\x06")
        with zipfile.ZipFile(archive) as z:
            total = sum(i.file_size for i in z.infolist())
        entry = pe_info(bytes(stub))["entry"]
        struct.pack_into("<IIIIII", b, at + 8, 0, covered, len(stub), end, total, 0)
        struct.pack_into("<H", b, at + 42, 0xFFFF)
        struct.pack_into("<I", b, at + 54, entry)
        with open(joined, "wb") as f:
            f.write(b)

        r = self.extract("-l", joined)
        self.assertEqual(r.returncode, 0, r.stderr)
        s = settings(r.stdout.decode())
        self.assertEqual(s["Integrity CRC"], "none (not checked)")
        self.assertEqual(s["Message"], "Hand made")
        self.assertEqual(s["End record"], "at %d, found" % end)
        self.check_entries(joined, r.stdout.decode())
        r = self.extract("-t", joined)
        self.assertEqual((r.returncode, r.stdout), (0, b"4 file(s) tested: no errors\n"), r.stderr)

    def test_a_spanned_set_from_its_folder_and_from_disk_1(self):
        """The set is listed as extraction reads it: every entry, across the disks, as the
        same source gives unspanned; the disk changes are the only messages."""
        src = self.path("src")
        make_tree(src)  # its noise stays stored: the disks end inside its data
        self.make(src, output=self.path("plain.exe"))
        whole = self.extract("-l", self.path("plain.exe")).stdout.decode().split("\n\n")[1]
        for options in ([], ["--span-exe"]):
            folder = self.path("set")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            r = run([MAKE, "--stub", STUB, "-o", os.path.join(folder, "setup.exe"), "--span-size", "46K",
                     *options, src])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.isdir(os.path.join(folder, "disk3")))
            for target in (folder, os.path.join(folder, "disk1", "setup.EXE")):
                with self.subTest(options=options, given=os.path.relpath(target, self.tmp)):
                    listed = self.extract("-l", target)
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    listing = listed.stdout.decode()
                    self.assertEqual(settings(listing)["Self-extractor"], target)
                    self.assertIn("spanned", settings(listing)["Flags"])
                    self.assertEqual(listing.split("\n\n")[1], whole)
                    for box in boxes(listed.stderr):
                        self.assertRegex(box, r"Please insert disk \d+ in drive A:\.$")
                    tested = self.extract("-t", target)
                    self.assertEqual((tested.returncode, tested.stdout), (0, b"4 file(s) tested: no errors\n"),
                                     tested.stderr)

    def test_disk_1_away_from_its_set(self):
        """A set's disk 1 alone cannot be read: its other disks are only found beside it."""
        src = self.path("src")
        make_tree(src)
        os.makedirs(self.path("set"))
        r = run([MAKE, "--stub", STUB, "-o", self.path("set", "setup.exe"), "--span-size", "46K", src])
        self.assertEqual(r.returncode, 0, r.stderr)
        lone = self.path("lone.exe")
        shutil.copy(self.path("set", "disk1", "setup.EXE"), lone)
        for args in (["-l"], ["-t"], ["-d", "out"]):
            with self.subTest(args=args):
                r = self.extract(*args, lone)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertEqual(r.stderr.decode(), "brivel-extract: %s is disk 1 of a spanned set; give the set's "
                                 "folder, which holds one folder per disk (disk1, disk2, ...)\n" % lone)


STUB_PATH = os.environ.get("BRIVEL_STUB", "")


class Testing(ExtractCase):
    def setUp(self):
        super().setUp()
        src = self.path("src")
        make_tree(src)
        self.archive = self.path("in.zip")
        subprocess.run(["zip", "-q", "-r", "-9", self.archive, "."], cwd=src, check=True)
        self.good = self.make(self.archive, output=self.path("good.exe"))

    def compare_with_extraction(self, path, *args):
        """-t and extraction of one file: same exit code, same messages; -t writes nothing."""
        work = self.path("work")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        tested = self.extract("-t", *args, path, cwd=work)
        self.assertEqual(os.listdir(work), [])
        extracted = self.extract("-d", "out", "-o", *args, path, cwd=work)
        self.assertEqual(tested.returncode, extracted.returncode, (tested.stderr, extracted.stderr))
        self.assertEqual(boxes(tested.stderr), boxes(extracted.stderr))
        return tested

    def damaged(self, name, change):
        b = bytearray(self.good)
        change(b)
        path = self.path(name + ".exe")
        with open(path, "wb") as f:
            f.write(b)
        return path

    def test_sound_files_pass(self):
        r = self.compare_with_extraction(self.path("good.exe"))
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"4 file(s) tested: no errors\n", b""))

    def test_damaged_files_give_the_messages_of_extraction(self):
        h = sfx_header(self.good)
        first = h["covered"]
        name = self.good.index(b"sub/seq.txt", first)
        data = name + len(b"sub/seq.txt") + u16(self.good, name - 2) + 100  # inside the deflated data

        def flip(offset):
            def change(b):
                b[offset] ^= 0x55
            return change

        def cut(length):
            def change(b):
                del b[length:]
            return change

        def unfinished(b):
            # The complete word cleared and the integrity CRC made to hold again.
            struct.pack_into("<H", b, h["at"] + 42, 0)
            struct.pack_into("<I", b, h["at"] + 8, stub_crc(bytes(b)))

        def set_crc(b):
            struct.pack_into("<I", b, name - 16, u32(b, name - 16) ^ 1)

        def longer_data(b):
            struct.pack_into("<I", b, name - 12, u32(b, name - 12) + 1)

        # damage, -l exit code, a word of the message -t gives
        cases = [
            ("covered byte", flip(200), 2, "header corrupt"),
            ("deflated data", flip(data), 0, "Bad CRC"),
            ("local CRC field", set_crc, 2, "its local header differs from the central directory"),
            ("local compressed size", longer_data, 2, "its local header differs from the central directory"),
            ("local signature", flip(first + 2), 2, "Invalid ZIP header"),
            ("cut short", cut(len(self.good) - 3000), 2, "damaged, truncated"),
            ("never finished", unfinished, 2, "incomplete"),
        ]
        for what, change, list_code, word in cases:
            with self.subTest(damage=what):
                path = self.damaged(what.replace(" ", "_"), change)
                tested = self.compare_with_extraction(path)
                self.assertEqual(tested.returncode, 2)
                self.assertIn(word, tested.stderr.decode())
                listed = self.extract("-l", path)
                self.assertEqual(listed.returncode, list_code, listed.stderr)
                # What start-up shows, -l shows too.
                startup = [m for m in boxes(tested.stderr) if "Bad CRC" not in m and "Invalid ZIP" not in m]
                for message in startup:
                    self.assertIn(message, boxes(listed.stderr))
                if what == "covered byte":
                    self.assertIn("does not hold", settings(listed.stdout.decode())["Integrity CRC"])

    def test_a_changed_local_header_is_refused_before_its_entry_is_written(self):
        name = self.good.index(b"sub/seq.txt", sfx_header(self.good)["covered"])
        differs = "file sub/seq.txt: its local header differs from the central directory"
        # the local header's field, its offset from the name, the bits flipped, the message
        cases = [
            ("name", 5, 0x01, "file sub/seq.txt: its local header names it sub/sdq.txt"),
            ("name, a byte made invalid UTF-8", 6, 0x80, "file sub/seq.txt: its local header names it sub/se"),
            ("time", -20, 0x01, differs),
            ("date", -17, 0x02, differs),
            ("method", -22, 0x08, differs),
            ("flags", -24, 0x02, differs),
            ("CRC", -13, 0x10, differs),
            ("compressed size", -12, 0x01, differs),
            ("size", -8, 0x04, differs),
            ("name's length", -4, 0x01, differs),
        ]
        sub = os.path.join(self.tmp, "work", "out", "sub")
        for field, at, bits, message in cases:
            with self.subTest(field=field):
                path = self.damaged("local " + field, lambda b: b.__setitem__(name + at, b[name + at] ^ bits))
                tested = self.compare_with_extraction(path)
                self.assertEqual(tested.returncode, 2, tested.stderr)
                self.assertIn(message, tested.stderr.decode("utf-8", "replace"))
                # Nothing of the entry, not even its temporary file.
                left = os.listdir(sub) if os.path.isdir(sub) else []
                self.assertEqual([n for n in left if n == "seq.txt" or n.startswith("~bv")], [])
                listed = self.extract("-l", path)
                self.assertEqual(listed.returncode, 2)
                self.assertIn(message, listed.stderr.decode("utf-8", "replace"))

    def test_a_covered_length_beyond_the_file_is_refused_in_little_memory(self):
        """The covered length is a number from the file: one the file cannot hold is refused
        as start-up refuses it, and the listing's own CRC of the covered part reads no further
        than the file, all within an address space of 256 MiB."""
        h = sfx_header(self.good)

        def little_memory():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))

        # covered length, exit code, what the listing says of the integrity CRC
        cases = [(h["covered"], 0, "holds"),
                 (len(self.good) + 1, 2, "cannot be computed (the covered part is damaged)"),
                 (0xFFFFFF00, 2, "cannot be computed (the covered part is damaged)")]
        for covered, code, crc in cases:
            with self.subTest(covered=covered):
                path = self.damaged("covered_%x" % covered,
                                    lambda b: struct.pack_into("<I", b, h["at"] + 12, covered))
                for mode in ("-l", "-t"):
                    r = run([EXTRACT, mode, path], cwd=self.tmp, preexec_fn=little_memory)
                    self.assertEqual(r.returncode, code, (mode, r.stderr))
                    self.assertEqual([m for m in boxes(r.stderr) if "header corrupt" in m], [] if code == 0 else
                                     [BOX + "Brivel Self-Extractor header corrupt.  Possible cause:  bad disk or "
                                      "file transfer error"], mode)
                    if mode == "-l":
                        self.assertEqual(settings(r.stdout.decode())["Integrity CRC"], "%08X, %s" % (h["crc"], crc))

    def test_passwords(self):
        src = self.path("src")
        encrypted = self.path("enc.zip")
        subprocess.run(["zip", "-q", "-r", "-P", "pw", encrypted, "."], cwd=src, check=True)
        path = self.path("enc.exe")
        self.make(encrypted, output=path)
        self.assertEqual(self.compare_with_extraction(path, "-p", "pw").returncode, 0)
        r = self.compare_with_extraction(path, "-p", "wrong")
        self.assertEqual(boxes(r.stderr), [BOX + "Incorrect password specified"])
        r = self.extract("-t", path, stdin=b"pw\n")  # asked for, as extraction asks
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Password: ", r.stderr)

    def test_help_and_bad_command_lines(self):
        r = self.extract("-h")
        self.assertEqual(r.returncode, 0)
        for option in ("-l", "-t", "-d FOLDER", "-p PASSWORD", "-o"):
            self.assertIn(option, r.stdout.decode())
        for args in (["-l"], ["-l", "-t", "x.exe"], ["-q", "x.exe"]):
            self.assertEqual(self.extract(*args).returncode, 2, args)

    def test_a_missing_file_is_named(self):
        """Not the self-extractor's "header corrupt": there is no file to blame."""
        missing = self.path("missing.exe")
        for args in (["-l"], ["-t"], ["-d", "out"]):
            with self.subTest(args=args):
                r = self.extract(*args, missing)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                 (2, b"", "brivel-extract: cannot open %s: No such file or directory\n" % missing))


if __name__ == "__main__":
    unittest.main()
