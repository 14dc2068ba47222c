#!/usr/bin/env python3
"""AES entries (WinZip AE-1 and AE-2, method 99) end to end: archives that 7-Zip and the
tests' own writer (aes_zip.py) make, checked by brivel-make with the password and unpacked
by brivel-extract; what brivel-make --encrypt writes, read back by 7-Zip and bsdtar; a wrong
password and damage to each part of an entry; what --encrypt refuses.

Needs BRIVEL_MAKE, BRIVEL_STUB and BRIVEL_EXTRACT in the environment, and 7z, bsdtar and
openssl.
"""
import os
import struct
import subprocess
import unittest

import aes_zip
from test_extract import BOX, ExtractCase, boxes
from test_any_size import files_below
from test_make import SFXF_ENCRYPTED, have, make_tree, run, sfx_header

PASSWORD = "s3cret pass"
WRONG = BOX + "Incorrect password specified"
NOT_AUTHENTIC = BOX + "File out/%s fails its authentication: it was damaged or changed after it was encrypted - unzip operation cancelled."


def local_entries(b):
    """{name: fields} of every local header in b, with its data's offset and extra field."""
    found, at = {}, b.find(b"PK\3\4")
    while at >= 0:
        version, flags, method, _, _, crc, csize, usize, nlen, elen = struct.unpack_from("<HHHHHIIIHH", b, at + 4)
        name = b[at + 30:at + 30 + nlen].decode()
        start = at + 30 + nlen + elen
        found[name] = dict(at=at, version=version, flags=flags, method=method, crc=crc, csize=csize, usize=usize,
                           extra=b[at + 30 + nlen:start], data=start)
        at = b.find(b"PK\3\4", start + csize)
    return found


def central_extras(b):
    """{name: extra field} of every central record in b."""
    found, at = {}, b.find(b"PK\1\2")
    while at >= 0:
        nlen, elen, clen = struct.unpack_from("<HHH", b, at + 28)
        found[b[at + 46:at + 46 + nlen].decode()] = b[at + 46 + nlen:at + 46 + nlen + elen]
        at = b.find(b"PK\1\2", at + 46 + nlen + elen + clen)
    return found


class AesCase(ExtractCase):
    def setUp(self):
        super().setUp()
        for tool in ("7z", "bsdtar", "openssl"):
            if not have(tool):
                self.fail(tool + " is needed")
        self.src = self.path("src")
        self.files = make_tree(self.src)
        self.password_file = self.path("password.txt")
        with open(self.password_file, "w") as f:
            f.write(PASSWORD + "\n")

    def unpacked(self, sfx, *options, out="out"):
        """brivel-extract -t, then into the folder out: (exit code of both, messages, files)."""
        tested = self.extract("-t", *options, sfx)
        extracted = self.extract("-d", out, *options, sfx)
        self.assertEqual(tested.returncode, extracted.returncode, (tested.stderr, extracted.stderr))
        return extracted.returncode, boxes(extracted.stderr), files_below(self.path(out))


class Reading(AesCase):
    def check(self, archive, password=PASSWORD):
        """Built with the password, so that the read-back decrypts and checks every entry;
        then unpacked exactly."""
        name = os.path.basename(archive)
        sfx = self.path(name + ".exe")
        b = self.make(archive, "--password", password, output=sfx)
        self.assertEqual(sfx_header(b)["flags"] & SFXF_ENCRYPTED, SFXF_ENCRYPTED)
        code, messages, files = self.unpacked(sfx, "-p", password, out="out-" + name)
        self.assertEqual((code, messages), (0, []))
        return files

    def test_7zip_aes256_and_aes128(self):
        for method, strength in (("AES256", 3), ("AES128", 1)):
            with self.subTest(method):
                archive = self.path(method + ".zip")
                subprocess.run(["7z", "a", "-tzip", "-mem=" + method, "-p" + PASSWORD, archive, "."], cwd=self.src,
                               check=True, capture_output=True)
                with open(archive, "rb") as f:
                    entries = local_entries(f.read())
                # Deflated and stored inside (sub/noise.bin does not shrink), AE-2.
                inside = {e["extra"][9] for e in entries.values() if e["method"] == 99}
                self.assertEqual(inside, {0, 8})
                self.assertEqual({e["extra"][8] for e in entries.values() if e["method"] == 99}, {strength})
                self.assertEqual(self.check(archive), self.files)
                # -l shows each entry's method inside and its key size, without a password.
                listed = self.extract("-l", self.path(method + ".zip.exe")).stdout.decode()
                cipher = "AES-%d" % (64 + 64 * strength)
                self.assertRegex(listed, r"  deflated .* %s +sub/" % cipher)
                self.assertRegex(listed, r"  stored .* %s +sub/noise.bin" % cipher)

    def test_ae1_aes192_empty_and_stored_from_the_format(self):
        files = {"ae1.txt": b"AE-1 keeps its CRC\n" * 300, "aes192.bin": bytes(range(256)) * 40,
                 "stored.bin": os.urandom(3000), "empty.txt": b""}
        archive = aes_zip.write_zip(self.path("made.zip"), [
            dict(name="ae1.txt", data=files["ae1.txt"], password=PASSWORD.encode(), version=1),
            dict(name="aes192.bin", data=files["aes192.bin"], password=PASSWORD.encode(), strength=2),
            dict(name="stored.bin", data=files["stored.bin"], password=PASSWORD.encode(), method=0),
            dict(name="empty.txt", data=b"", password=PASSWORD.encode(), strength=1)])
        self.assertEqual(self.check(archive), files)

    def test_ae1_has_its_crc_checked_and_ae2_has_none(self):
        data = b"checked or not\n" * 50
        for version, code, message in ((1, 2, BOX + "ZIP damaged: file out1/x.txt: Bad CRC"), (2, 0, None)):
            with self.subTest(version=version):
                archive = aes_zip.write_zip(self.path("crc%d.zip" % version), [
                    dict(name="x.txt", data=data, password=PASSWORD.encode(), version=version, crc=0x12345678)])
                sfx = self.path("crc%d.exe" % version)
                self.make(archive, output=sfx)  # no password: the data is passed over
                got_code, got, files = self.unpacked(sfx, "-p", PASSWORD, out="out%d" % version)
                self.assertEqual(got_code, code)
                self.assertEqual([m[:len(message)] for m in got], [message] if message else [])
                self.assertEqual(files, {} if code else {"x.txt": data})

    def test_the_builder_checks_the_entries_with_the_password(self):
        archive = aes_zip.write_zip(self.path("in.zip"), [
            dict(name="a.txt", data=b"alpha\n", password=b"pw"), dict(name="b.txt", data=b"beta\n", password=b"other")])
        r = run([os.environ["BRIVEL_MAKE"], "--stub", os.environ["BRIVEL_STUB"], "-o", self.path("w.exe"),
                 "--password", "pw", archive])
        self.assertEqual(r.returncode, 2)
        self.assertIn(b'entry "b.txt" of ' + archive.encode() + b" fails the self-extractor's test: "
                      b"Incorrect password specified", r.stderr)
        self.assertFalse(os.path.exists(self.path("w.exe")))
        # Without a password only what needs none is checked, and the file is made.
        self.make(archive, output=self.path("w.exe"))

    def test_what_the_builder_refuses_by_the_headers(self):
        good = dict(name="a.txt", data=b"alpha\n" * 20, password=b"pw")

        def with_extra(old, new):
            def change(b):
                return b.replace(old, new)
            return change
        field = aes_zip.extra_field(2, 3, 8)
        cases = [
            ("unknown strength", with_extra(field, aes_zip.extra_field(2, 4, 8)), "vendor or strength"),
            ("unknown version", with_extra(field, aes_zip.extra_field(3, 3, 8)), "version 3"),
            ("method 12 inside", with_extra(field, aes_zip.extra_field(2, 3, 12)), "compression method 12 inside"),
            ("no AES field", with_extra(field, struct.pack("<HH7s", 0xCAFE, 7, b"")), "no AES extra field"),
        ]
        for why, change, words in cases:
            with self.subTest(why):
                archive = aes_zip.write_zip(self.path("in.zip"), [good])
                with open(archive, "rb") as f:
                    b = change(f.read())
                with open(archive, "wb") as f:
                    f.write(b)
                r = run([os.environ["BRIVEL_MAKE"], "--stub", os.environ["BRIVEL_STUB"], "-o", self.path("r.exe"),
                         archive])
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(words, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("r.exe")))


class Encrypting(AesCase):
    def test_7zip_and_bsdtar_read_what_brivel_make_encrypts(self):
        sfx = self.path("enc.exe")
        self.make(self.src, "--encrypt", "aes256", "--password-file", self.password_file, output=sfx)
        readers = {"7z": ["7z", "x", "-tzip", "-p" + PASSWORD, "-o" + self.path("7z"), sfx],
                   "bsdtar": ["bsdtar", "-x", "-C", self.path("bsdtar"), "--passphrase", PASSWORD, "-f", sfx]}
        for reader, command in readers.items():
            with self.subTest(reader):
                os.makedirs(self.path(reader), exist_ok=True)
                r = run(command)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(files_below(self.path(reader)), self.files)
        self.assertEqual(self.unpacked(sfx, "-p", PASSWORD), (0, [], self.files))

    def test_entries_as_written(self):
        for method, strength, source in (("aes256", 3, ["--password-file", self.password_file]),
                                         ("aes128", 1, ["--password-env", "BRIVEL_TEST_PASSWORD"])):
            with self.subTest(method):
                os.environ["BRIVEL_TEST_PASSWORD"] = PASSWORD
                self.addCleanup(os.environ.pop, "BRIVEL_TEST_PASSWORD", None)
                b = self.make(self.src, "--encrypt", method, *source, output=self.path(method + ".exe"))
                self.assertEqual(sfx_header(b)["flags"] & SFXF_ENCRYPTED, SFXF_ENCRYPTED)
                self.assertNotIn(PASSWORD.encode(), b)
                entries, extras = local_entries(b), central_extras(b)
                salts = set()
                for name, e in entries.items():
                    if name.endswith("/"):
                        self.assertEqual((e["method"], e["flags"] & 1, e["extra"]), (0, 0, b""), name)
                        continue
                    size = 8 + 8 * strength
                    # AE-2: CRC 0; the method inside is the one the file would have had.
                    self.assertEqual((e["version"], e["flags"] & 1, e["method"], e["crc"]), (51, 1, 99, 0), name)
                    self.assertEqual(e["extra"], extras[name], name)
                    version, vendor, got_strength, inside = struct.unpack("<H2sBH", e["extra"][4:])
                    self.assertEqual((version, vendor, got_strength), (2, b"AE", strength), name)
                    self.assertIn(inside, (0, 8), name)
                    overhead = size // 2 + 2 + 10
                    if inside == 0:
                        self.assertEqual(e["csize"], e["usize"] + overhead, name)
                    else:
                        self.assertLess(e["csize"], e["usize"] + overhead, name)
                    salts.add(b[e["data"]:e["data"] + size // 2])
                self.assertEqual(len(salts), len(self.files), "a fresh salt for every entry")
                self.assertEqual(self.unpacked(self.path(method + ".exe"), "-p", PASSWORD, out="out-" + method),
                                 (0, [], self.files))

    def test_a_disk_of_a_set_never_ends_inside_a_salt(self):
        options = ["--encrypt", "aes256", "--password-file", self.password_file]
        b = self.make(self.src, *options, output=self.path("single.exe"))
        h, e = sfx_header(b), local_entries(b)["sub/noise.bin"]
        # Disk 1 holds the self-extractor, then the stream: the spanning signature and the
        # archive. A disk this size would end 14 bytes into the entry's 18-byte salt and
        # verifier, past where a traditional 12-byte header would end.
        exe = -(-h["covered"] // 512) * 512
        size = exe + 4 + (e["data"] - h["covered"]) + 14
        os.makedirs(self.path("set"))
        r = run([os.environ["BRIVEL_MAKE"], "--stub", os.environ["BRIVEL_STUB"], "-o", self.path("set", "setup.exe"),
                 "--span-size", str(size), *options, self.src])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("set", "disk1", "setup.ZIP"), "rb") as f:
            first = f.read()
        self.assertLess(len(first), 4 + e["data"] - h["covered"], "disk 1 ends before the entry's header")
        r = self.extract("-d", "out", "-p", PASSWORD, self.path("set"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files_below(self.path("out")), self.files)

    def test_what_encrypt_refuses(self):
        os.environ["BRIVEL_TEST_EMPTY"] = ""
        self.addCleanup(os.environ.pop, "BRIVEL_TEST_EMPTY", None)
        files = {"umlaut.txt": "pässwörd\n".encode(), "long.txt": "x" * 255 + "\n", "tab.txt": "a\tb\n",
                 "empty.txt": "\n"}
        for name, text in files.items():
            with open(self.path(name), "wb") as f:
                f.write(text if isinstance(text, bytes) else text.encode())
        archive = self.path("in.zip")
        subprocess.run(["zip", "-q", "-r", archive, "."], cwd=self.src, check=True)
        encrypt = ["--encrypt", "aes256"]
        cases = [
            ("a password on the command line", encrypt + ["--password", PASSWORD], "--password-file FILE or --password-env"),
            ("no password", encrypt, "--password-file FILE or --password-env"),
            ("two passwords", encrypt + ["--password-file", self.password_file, "--password", "x"], "give the password once"),
            ("an unknown method", ["--encrypt", "aes512", "--password-file", self.password_file], "aes128, aes192 or aes256"),
            ("beyond ASCII", encrypt + ["--password-file", self.path("umlaut.txt")], "printable ASCII"),
            ("longer than the password box takes", encrypt + ["--password-file", self.path("long.txt")], "at most 254"),
            ("a control character", encrypt + ["--password-file", self.path("tab.txt")], "printable ASCII"),
            ("an empty first line", encrypt + ["--password-file", self.path("empty.txt")], "holds no password"),
            ("a missing file", encrypt + ["--password-file", self.path("none.txt")], "--password-file: "),
            ("an empty variable", encrypt + ["--password-env", "BRIVEL_TEST_EMPTY"], "BRIVEL_TEST_EMPTY is not set or empty"),
            ("an archive source", encrypt + ["--password-file", self.password_file], "copied as they are"),
            # Sparse: refused before a byte of it is read.
            ("a file of 4 GiB", encrypt + ["--password-file", self.password_file], "packed, but not encrypted"),
        ]
        large = self.path("large")
        os.makedirs(large)
        with open(os.path.join(large, "4-gib.bin"), "wb") as f:
            f.truncate(4 << 30)
        for why, options, words in cases:
            with self.subTest(why):
                source = {"an archive source": archive, "a file of 4 GiB": large}.get(why, self.src)
                r = run([os.environ["BRIVEL_MAKE"], "--stub", os.environ["BRIVEL_STUB"], "-o", self.path("r.exe")]
                        + options + [source])
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(words, r.stderr.decode())
                self.assertNotIn(PASSWORD.encode(), r.stderr)
                self.assertFalse(os.path.exists(self.path("r.exe")))


class Damage(AesCase):
    def test_a_wrong_password_and_damage_to_each_part(self):
        good = self.path("good.exe")
        b = self.make(self.src, "--encrypt", "aes256", "--password-file", self.password_file, output=good)
        entries = local_entries(b)
        # What comes out before the damaged entry: entries come in name order.
        before = {"a.txt": self.files["a.txt"]}
        after_noise = dict(before, **{"sub/noise.bin": self.files["sub/noise.bin"]})

        def damaged(name, where):
            e = entries[name]
            changed = bytearray(b)
            if where == "size":
                # Too short for the salt, the verifier and the code (28 bytes for AES-256).
                struct.pack_into("<I", changed, e["at"] + 18, 27)
            else:
                at = {"salt": 3, "verifier": 16, "data": 18 + (e["csize"] - 28) // 2, "code": e["csize"] - 4}[where]
                changed[e["data"] + at] ^= 0x20
            path = self.path("%s-%s.exe" % (name.replace("/", "-"), where))
            with open(path, "wb") as f:
                f.write(changed)
            return path
        short = damaged("sub/noise.bin", "size")

        # why, file, password, messages (any one of them), files left. A changed salt gives
        # other keys: the verifier tells, but for one salt in 65536 only the code does.
        cases = [
            ("wrong password", good, "wrong", [WRONG], {}),
            ("salt", damaged("sub/noise.bin", "salt"), PASSWORD, [WRONG, NOT_AUTHENTIC % "sub/noise.bin"], before),
            ("verifier", damaged("sub/noise.bin", "verifier"), PASSWORD, [WRONG], before),
            ("stored data", damaged("sub/noise.bin", "data"), PASSWORD, [NOT_AUTHENTIC % "sub/noise.bin"], before),
            ("deflated data", damaged("sub/seq.txt", "data"), PASSWORD, [NOT_AUTHENTIC % "sub/seq.txt"], after_noise),
            ("authentication code", damaged("sub/seq.txt", "code"), PASSWORD, [NOT_AUTHENTIC % "sub/seq.txt"],
             after_noise),
            # The local header alone changed: its central record tells, before a byte is read.
            ("compressed size", short, PASSWORD,
             [BOX + "ZIP damaged: file sub/noise.bin: its local header differs from the central directory.  "
              "Possible cause: file transfer error."], before),
        ]
        for why, path, password, messages, left in cases:
            with self.subTest(why):
                out = "out-" + why.replace(" ", "-")
                code, got, files = self.unpacked(path, "-p", password, out=out)
                self.assertEqual(code, 2)
                self.assertEqual(len(got), 1, got)
                self.assertIn(got[0].replace(out + "/", "out/"), messages)
                # Nothing of the refused entry, under its name or a temporary one.
                self.assertEqual(files, left)
        # No password at all: asked for on the terminal; none given is a cancel.
        r = self.extract("-d", "out-none", good)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(files_below(self.path("out-none")), {})


if __name__ == "__main__":
    unittest.main()
