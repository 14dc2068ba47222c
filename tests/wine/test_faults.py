"""Hostile and damaged input under Wine: links planted where the self-extractor writes its
temporary files, an entry whose data is longer or shorter than its header states, and
names that extraction could not write as named. The archive is not covered by the
integrity check, so each fault is made by changing a finished file's archive bytes."""
import os
import shutil
import struct
import unittest

import winebench as wb

WRONG_SIZE = ("ZIP damaged: file {}: its data is not the size its header states.  "
              "Possible cause: file transfer error.")
INVALID_NAME = "Invalid file name in Zip file: {} - unzip operation cancelled."


def setUpModule():
    wb.start()


def local_header(data, name):
    """The offset of the local header of the entry called NAME (bytes) in DATA."""
    at = data.find(b"PK\x03\x04")
    while at >= 0:
        length = struct.unpack_from("<H", data, at + 26)[0]
        if data[at + 30:at + 30 + length] == name:
            return at
        at = data.find(b"PK\x03\x04", at + 4)
    raise AssertionError(f"no local header for {name!r}")


class FaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("faults")

    def build(self, name, files, *options):
        src = os.path.join(self.dir, name + "-src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, files)
        return wb.make_sfx(os.path.join(self.dir, name + ".exe"), *options, src)

    def patched(self, path, change):
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            change(data)
            f.seek(0)
            f.write(data)
        return path

    def unattended(self, sfx, out):
        return wb.run(sfx, "/auto", wb.winpath(out), script=["on dialog wait"])

    def test_links_planted_at_temporary_names_are_never_followed(self):
        # Links at every name a process id could give, to a file outside and to nowhere.
        out, victim = os.path.join(self.dir, "shared"), os.path.join(self.dir, "victim.txt")
        nowhere = os.path.join(self.dir, "nowhere.txt")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        with open(victim, "wb") as f:
            f.write(b"victim")
        planted = set()
        for pid in range(0, 8196, 4):
            name = f"~bv{pid:08x}"
            os.symlink(victim if pid % 8 else nowhere, os.path.join(out, name))
            planted.add(name)
        files = {"a.txt": b"payload\n" * 100, "sub/b.bin": bytes(range(256)) * 300}
        sfx = self.build("planted", files, "--overwrite")
        run = self.unattended(sfx, out)
        self.assertEqual(run.exit_code, 0, run.summary())
        self.assertEqual(run.boxes, [], run.summary())
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"victim")
        self.assertFalse(os.path.lexists(nowhere))
        self.assertEqual(set(os.listdir(out)), planted | {"a.txt", "sub"})
        self.assertTrue(all(os.path.islink(os.path.join(out, n)) for n in planted))
        for name, data in files.items():
            with open(os.path.join(out, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_data_of_another_size_than_stated_is_refused(self):
        # (what, the data, the size the local header is made to state)
        cases = [("longer", b"x" * 20, 10), ("longer, deflated", b"y" * 262150, 10),
                 ("shorter", b"z" * 100, 200)]
        for what, data, stated in cases:
            with self.subTest(what):
                sfx = self.build("size", {"a.txt": b"1", "e.txt": data, "z.txt": b"2"}, "--overwrite")

                def state(buf):
                    # In both headers: a local header alone would differ from its central record.
                    struct.pack_into("<I", buf, local_header(buf, b"e.txt") + 22, stated)
                    struct.pack_into("<I", buf, bytes(buf).rindex(b"e.txt") - 46 + 24, stated)
                self.patched(sfx, state)
                out = os.path.join(self.dir, "size-out")
                shutil.rmtree(out, ignore_errors=True)
                wb.write_files(out, {"e.txt": b"old"})
                run = self.unattended(sfx, out)
                self.assertEqual(run.exit_code, 2, run.summary())
                target = wb.winpath(out) + "\\e.txt"
                self.assertEqual([b["text"] for b in run.boxes], [WRONG_SIZE.format(target)], run.summary())
                self.assertEqual(wb.files_below(out), {"a.txt": b"1", "e.txt": b"old"})

    def test_names_extraction_could_not_write_as_named_are_refused(self):
        # Built under a harmless name of the same length, then renamed in both headers.
        cases = [("a folder ending in a dot", b"zx/b.txt", b"z./b.txt"),
                 ("an empty name part", b"zb/c.txt", b"z//c.txt")]
        for what, built, stored in cases:
            with self.subTest(what):
                sfx = self.build("names", {"first.txt": b"1", built.decode(): b"data"})
                self.patched(sfx, lambda buf: buf.__setitem__(slice(None), buf.replace(built, stored)))
                out = os.path.join(self.dir, "names-out")
                shutil.rmtree(out, ignore_errors=True)
                run = self.unattended(sfx, out)
                self.assertEqual(run.exit_code, 2, run.summary())
                self.assertEqual([b["text"] for b in run.boxes], [INVALID_NAME.format(stored.decode())],
                                 run.summary())
                # The folder entry before it (under its harmless name) was made; nothing else.
                self.assertEqual(wb.files_below(out), {"first.txt": b"1"})

if __name__ == "__main__":
    unittest.main()
