"""The self-checks under Wine on files that were really damaged after building: changed
bytes, a cut archive, a changed entry point, an unfinished file."""
import os
import random
import shutil
import struct
import unittest

import winebench as wb

MESSAGE_0 = "This is an incomplete self-extractor;\nplease re-create the file and try again."
MESSAGE_39 = ("Zip file is damaged, truncated, or has been changed since it was created.   "
              "If you downloaded this file, try downloading again.")
INFO = "Brivel integrity test"


def setUpModule():
    wb.start()


def pe_layout(data):
    """(offset of the PE signature, offset of the section table, section count)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    return pe, pe + 24 + optional_size, count


class IntegrityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("integrity")
        payload = os.path.join(cls.dir, "payload")
        os.makedirs(payload, exist_ok=True)
        # Incompressible data, so the archive spans several 512-byte file blocks.
        with open(os.path.join(payload, "noise.bin"), "wb") as f:
            f.write(random.Random(7).randbytes(6000))
        cls.payload = payload
        cls.out = os.path.join(cls.dir, "out")
        cls.plain = cls.make("plain.exe")
        cls.skipping = cls.make("skipping.exe", "--crc-skips-headers")

    @classmethod
    def make(cls, name, *options):
        # Overwrite on: the unattended runs all unzip into the same folder.
        return wb.make_sfx(os.path.join(cls.dir, name), "--auto", "--overwrite", "--info", INFO,
                           "--folder", wb.winpath(cls.out), *options, cls.payload)

    def altered(self, source, name, change):
        path = os.path.join(self.dir, name)
        shutil.copy(source, path)
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            data = change(data) or data
            f.seek(0)
            f.truncate()
            f.write(data)
        return path

    def check(self, run, boxes, code):
        got = [(b["caption"], b["text"], b["icon"], b["owner"]) for b in run.boxes]
        self.assertEqual(got, [(wb.SFX_CAPTION, text, icon, None) for text, icon in boxes],
                         run.summary())
        self.assertEqual(run.exit_code, code, run.summary())

    def test_changed_bytes(self):
        def info_byte(data):
            at = bytes(data).index(INFO.encode())
            data[at] ^= 0x20            # inside the options block: covered by the CRC

        def dos_header_byte(data):
            data[0x30] ^= 0x20          # a reserved field of the DOS header: before the section table

        def section_table_byte(data):
            _, table, _ = pe_layout(data)
            data[table + 7] ^= 0x01     # last byte of the first section's name

        cases = [
            # why, file, change, crc set to 0 afterwards, expected boxes, exit code
            ("changed byte in the options block", self.plain, info_byte, False,
             [(wb.HEADER_CORRUPT_TEXT, "hand")], 2),
            ("changed byte in the PE headers", self.plain, dos_header_byte, False,
             [(wb.HEADER_CORRUPT_TEXT, "hand")], 2),
            ("headers skipped: changed PE header byte accepted", self.skipping, dos_header_byte,
             False, [], 0),
            ("headers skipped: the section table is still covered", self.skipping,
             section_table_byte, False, [(wb.HEADER_CORRUPT_TEXT, "hand")], 2),
            ("crc 0: no CRC check at all", self.plain, info_byte, True, [], 0),
        ]
        for i, (why, source, change, no_crc, boxes, code) in enumerate(cases):
            with self.subTest(why):
                path = self.altered(source, f"bytes{i}.exe", change)
                if no_crc:
                    wb.patch_header(path, crc=0)
                # A file that passes start-up unzips unattended and closes by itself.
                self.check(wb.run(path, script=["on dialog wait"]), boxes, code)

    def cut_inside_archive(self, data):
        """The file cut at a block boundary inside the archive, with the last section
        shortened to match so the loader still takes it."""
        h_at = wb.find_header(bytes(data))
        end_record = struct.unpack_from("<I", data, h_at + 20)[0]
        _, table, count = pe_layout(data)
        last = table + 40 * (count - 1)
        raw = struct.unpack_from("<I", data, last + 20)[0]
        cut = (end_record - 1) // 512 * 512
        self.assertGreater(cut, raw, "the archive must span more than one block")
        struct.pack_into("<II", data, last + 8, cut - raw, struct.unpack_from("<I", data, last + 12)[0])
        struct.pack_into("<I", data, last + 16, cut - raw)
        return data[:cut]

    def test_cut_archive(self):
        # The shortened section table is covered by the CRC, so the CRC is switched off to
        # let the end-record check be the one that notices the cut.
        cut = self.altered(self.plain, "cut.exe", self.cut_inside_archive)
        wb.patch_header(cut, crc=0)
        self.check(wb.run(cut), [(MESSAGE_39, "hand")], 2)
        unchecked = self.altered(self.plain, "cut-unchecked.exe", self.cut_inside_archive)
        wb.patch_header(unchecked, crc=0, endRecordOffset=0)
        # Without an end-record offset nothing is checked and start-up goes on: the
        # unattended run then meets the cut, says so in a box over the dialog and exits 2.
        run = wb.run(unchecked, script=["on dialog wait"])
        self.assertEqual([b["text"][:len("Error reading ")] for b in run.boxes], ["Error reading "],
                         run.summary())
        self.assertIsNotNone(run.boxes[0]["owner"], run.summary())
        self.assertEqual(run.exit_code, 2, run.summary())

    def test_entry_point_changed_where_the_crc_does_not_cover_it(self):
        # The file's entry point and the recorded one no longer agree; with crc 0 nothing
        # else notices. (Moving the real entry point would start the program elsewhere.)
        def new_entry_point(data):
            h_at = wb.find_header(bytes(data))
            recorded = struct.unpack_from("<I", data, h_at + 54)[0]
            struct.pack_into("<I", data, h_at + 54, recorded + 16)
        path = self.altered(self.plain, "entry.exe", new_entry_point)
        wb.patch_header(path, crc=0)
        self.check(wb.run(path), [(MESSAGE_39, "hand")], 2)

    def test_unfinished_file_is_refused_only_after_the_other_checks(self):
        sound = self.altered(self.plain, "incomplete.exe", lambda d: None)
        wb.patch_header(sound, crc=0, completeWord=0)
        self.check(wb.run(sound), [(MESSAGE_0, "hand")], 2)
        # Damaged as well: the damage is what the user sees, not message 0.
        damaged = self.altered(sound, "incomplete-cut.exe", self.cut_inside_archive)
        wb.patch_header(damaged, crc=0)
        self.check(wb.run(damaged), [(MESSAGE_39, "hand")], 2)

    def test_a_changed_local_header_is_refused_before_its_entry_is_written(self):
        """Nothing covers a local header's name and date but its central record: a byte
        changed there in transfer must stop the run naming the entry, not write the entry
        under a damaged name or date."""
        data = open(self.plain, "rb").read()
        name = data.index(b"noise.bin", wb.read_header(self.plain)["coveredLength"])
        differs = "ZIP damaged: file noise.bin: its local header differs from the central directory.  Possible cause: file transfer error."
        cases = [
            # field, offset from the name, bits flipped, the box
            ("name", 2, 0x10, "ZIP damaged: file noise.bin: its local header names it noyse.bin.  Possible cause: file transfer error."),
            ("time", -20, 0x01, differs),
            ("date", -17, 0x02, differs),
            ("method", -22, 0x08, differs),
            ("flags", -24, 0x02, differs),
            ("compressed size", -12, 0x01, differs),
            ("size", -8, 0x01, differs),
        ]
        for field, at, bits, text in cases:
            with self.subTest(field):
                shutil.rmtree(self.out, ignore_errors=True)
                path = self.altered(self.plain, "local-" + field.replace(" ", "-") + ".exe",
                                    lambda d: d.__setitem__(name + at, d[name + at] ^ bits))
                run = wb.run(path, script=["on dialog wait"])
                self.assertEqual([b["text"] for b in run.boxes], [text], run.summary())
                self.assertEqual(run.exit_code, 2, run.summary())
                self.assertEqual(wb.files_below(self.out) if os.path.isdir(self.out) else {}, {})

    def test_info_switch(self):
        self.check(wb.run(self.plain, "-info"), [(INFO, "none")], 0)
        broken = self.altered(self.plain, "info-broken.exe",
                              lambda d: d.__setitem__(bytes(d).index(INFO.encode()), ord("b")))
        self.check(wb.run(broken, "-info"), [(wb.HEADER_CORRUPT_TEXT, "hand")], 2)


if __name__ == "__main__":
    unittest.main()
