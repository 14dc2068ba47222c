"""Names and texts beyond ASCII under Wine: UTF-8 names from the tools that write them come
out exactly, through the wide calls, whatever the prefix's ANSI code page (Western here);
names without the UTF-8 mark are read in the ANSI code page, as they always were; a name
marked as UTF-8 that is not is refused; texts typed in UTF-8 show as typed. Every name is
checked on the Wine drive from Linux, byte for byte."""
import os
import shutil
import struct
import subprocess
import unittest
import zipfile
import zlib

import test_dialog
import winebench as wb

# The unattended main dialog unzips and closes by itself; boxes still get answered.
LET_DIALOG_BE = "on dialog wait"
IDC_INTRO, IDC_FOLDER, IDC_METER = 101, 106, 201
WM_COMMAND = 0x111
INTRO = "To unzip all files in %s to the specified folder press the Unzip button."
BAD_UTF8 = "File name in Zip file is not valid UTF-8: %s - unzip operation cancelled."
UTF8_FLAG = 0x800

# Latin-1, Greek, Cyrillic, CJK and an emoji beyond the Basic Multilingual Plane (a
# surrogate pair in UTF-16), in folders with names of the same kinds.
FILES = {
    "Über uns.txt": b"latin-1\n",
    "résumé.pdf": b"%PDF-1.4\n",
    "Ordner ä/Ελληνικά.txt": b"greek\n",
    "Папка/Кириллица.txt": b"cyrillic\n" * 50,
    "日本語/説明.txt": "説明".encode("utf-8") * 100,
    "表情/😀 emoji.txt": b"emoji\n",
}


def setUpModule():
    wb.start()


def tree_bytes(folder):
    """{relative path as the bytes Linux holds, "/"-separated: content} below folder."""
    found = {}
    root = os.fsencode(folder)
    for top, _, names in os.walk(root):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def utf8_tree(files):
    return {name.encode("utf-8"): data for name, data in files.items()}


def raw_zip(path, entries):
    """A stored ZIP of (name bytes, data, general purpose flags, extra field) entries, the
    name bytes written as given: what a legacy tool or a damaged file holds."""
    body, central = b"", b""
    for name, data, flags, extra in entries:
        crc = zlib.crc32(data)
        fixed = struct.pack("<HHHHHIIIHH", 20, flags, 0, 0, 0x21, crc, len(data), len(data),
                            len(name), len(extra))
        central += (b"PK\1\2" + struct.pack("<H", 20) + fixed + struct.pack("<HHHII", 0, 0, 0, 0, len(body))
                    + name + extra)
        body += b"PK\3\4" + fixed + name + extra + data
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(body), 0)
    with open(path, "wb") as f:
        f.write(body + central + end)
    return path


def unicode_path(name, stored):
    """Info-ZIP's Unicode Path extra field (version 1) for stored, holding name."""
    utf8 = name.encode("utf-8")
    return struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(stored)) + utf8


class UnicodeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("unicode")
        cls.src = os.path.join(cls.dir, "src")
        wb.write_files(cls.src, FILES)

    def unattended(self, name, source, *options, folder=None):
        """Makes an unattended self-extractor of source, runs it and returns (run, folder)."""
        out = folder or os.path.join(self.dir, "out-" + name)
        shutil.rmtree(out, ignore_errors=True)
        sfx = wb.make_sfx(os.path.join(self.dir, name + ".exe"), "--auto", "--folder",
                          wb.winpath(out), *options, source)
        return wb.run(sfx, script=[LET_DIALOG_BE]), out

    def check_clean(self, run, code):
        self.assertFalse(run.timed_out, run.summary())
        self.assertEqual(run.errors, [], run.summary())
        self.assertEqual(run.exit_code, code, run.summary())

    def test_utf8_names_from_every_tool(self):
        def python_zip(path):
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in sorted(FILES.items()):
                    z.writestr(name, data)  # non-ASCII names get bit 11
            return path

        def seven_zip(path):
            subprocess.run(["7z", "a", "-tzip", path, "."], cwd=self.src, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return path

        cases = [
            ("python", lambda: python_zip(os.path.join(self.dir, "python.zip"))),
            ("7z", lambda: seven_zip(os.path.join(self.dir, "7z.zip"))),
            ("folder", lambda: self.src),  # brivel-make writes the names with bit 11
        ]
        for why, source in cases:
            with self.subTest(why):
                run, out = self.unattended(why, source())
                self.check_clean(run, 0)
                self.assertEqual(run.boxes, [], run.summary())
                self.assertEqual(tree_bytes(out), utf8_tree(FILES))

    def test_unicode_path_field_is_taken_when_it_belongs_to_the_name(self):
        # The field names the stored name by its CRC-32: one made for another name (an
        # older tool renamed the entry) is passed over.
        stored, other = b"Gruesse.txt", b"plain.txt"
        archive = raw_zip(os.path.join(self.dir, "unicode-path.zip"), [
            (stored, b"1\n", 0, unicode_path("Grüße 日本.txt", stored)),
            (other, b"2\n", 0, unicode_path("Wrong ü.txt", b"something else")),
        ])
        run, out = self.unattended("unicode-path", archive)
        self.check_clean(run, 0)
        self.assertEqual(tree_bytes(out), {"Grüße 日本.txt".encode("utf-8"): b"1\n", other: b"2\n"})

    def test_legacy_names_are_in_the_ansi_code_page(self):
        # Names without bit 11 from a Western tool: the prefix's ANSI code page is 1252, so
        # the files get the names they always got there.
        names = [b"caf\xe9.txt", b"na\xefve \x80/\xfcber.txt"]
        archive = raw_zip(os.path.join(self.dir, "cp1252.zip"),
                          [(n, n, 0, b"") for n in names])
        run, out = self.unattended("cp1252", archive, "--allow-ansi-names")
        self.check_clean(run, 0)
        self.assertEqual(tree_bytes(out), {n.decode("cp1252").encode("utf-8"): n for n in names})

    def test_invalid_utf8_name_is_refused_naming_it(self):
        # brivel-make refuses such a name, so one is damaged in a finished file: "é" in both
        # headers becomes two bytes that start no UTF-8 sequence.
        archive = raw_zip(os.path.join(self.dir, "bad.zip"), [
            (b"bad \xc3\xa9.txt", b"never written\n", UTF8_FLAG, b""),
        ])
        out = os.path.join(self.dir, "out-bad")
        shutil.rmtree(out, ignore_errors=True)
        sfx = wb.make_sfx(os.path.join(self.dir, "bad.exe"), "--auto", "--folder", wb.winpath(out),
                          archive)
        with open(sfx, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"bad \xc3\xa9"), 2)  # the local header's name, then the central one
        # Both names: a local one alone would differ from its central record.
        for at in (data.index(b"bad \xc3\xa9") + 4, data.rindex(b"bad \xc3\xa9") + 4):
            wb.patch_bytes(sfx, at, b"\xff\xfe")
        run = wb.run(sfx, script=[LET_DIALOG_BE])
        self.check_clean(run, 2)
        texts = [b["text"] for b in run.boxes]
        self.assertEqual(texts, [BAD_UTF8 % "bad \ufffd\ufffd.txt"], run.summary())
        self.assertEqual(tree_bytes(out) if os.path.exists(out) else {}, {})

    def test_texts_show_as_typed(self):
        title, message, info = "Überblick – 概要", "Добро пожаловать 😀", "Ελληνικά: info"
        cases = [
            # why, arguments, caption and text of the one box
            ("start-up message", [], title, message),
            ("info text", ["-info"], wb.SFX_CAPTION, info),
        ]
        sfx = wb.make_sfx(os.path.join(self.dir, "texts.exe"), "--folder", wb.winpath(self.dir),
                          "--title", title, "--caption", "--message", message, "--info", info,
                          self.src)
        for why, args, caption, text in cases:
            with self.subTest(why):
                run = wb.run(sfx, *args, script=[f"on msgbox press {wb.IDOK}",
                                                 f"on dialog press {wb.IDCANCEL}"])
                self.check_clean(run, 0)
                self.assertEqual([(b["caption"], b["text"]) for b in run.boxes], [(caption, text)])
                if not args:
                    self.assertEqual([d["caption"] for d in run.dialogs], [title])

    def test_ansi_texts_of_an_older_file(self):
        # Without the extension bit the texts are in the ANSI code page, as in every file
        # made before it: the same bytes show as they always did.
        sfx = wb.make_sfx(os.path.join(self.dir, "ansi-texts.exe"), "--folder", wb.winpath(self.dir),
                          "--message", "Cafe au lait", self.src)
        with open(sfx, "rb") as f:
            at = f.read().index(b"Cafe au lait")
        wb.patch_bytes(sfx, at, b"Caf\xe9")
        wb.patch_header(sfx, crc=0)
        run = wb.run(sfx, script=[f"on msgbox press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        self.assertEqual([b["text"] for b in run.boxes], ["Café au lait"])

    def test_unzip_folders_beyond_the_ansi_code_page(self):
        # CJK and an emoji, which code page 1252 cannot hold: from the builder, from the
        # command line, and typed into the dialog; the dialog names the file in its own
        # characters too.
        files = {"a.txt": b"alpha\n", "日本語/説明.txt": b"cjk\n"}
        payload = os.path.join(self.dir, "small")
        wb.write_files(payload, files)
        run, out = self.unattended("folder-option", payload,
                                   folder=os.path.join(self.dir, "解凍先 😀"))
        self.check_clean(run, 0)
        self.assertEqual(tree_bytes(out), utf8_tree(files))

        sfx = wb.make_sfx(os.path.join(self.dir, "Über.exe"), payload)
        target = os.path.join(self.dir, "目标 Папка")
        shutil.rmtree(target, ignore_errors=True)
        run = wb.run(sfx, cmdline=f'"{wb.winpath(sfx)}" /auto "{wb.winpath(target)}"',
                     script=[LET_DIALOG_BE])
        self.check_clean(run, 0)
        self.assertEqual(tree_bytes(target), utf8_tree(files))

        typed = os.path.join(self.dir, "입력 폴더")
        shutil.rmtree(typed, ignore_errors=True)
        run = wb.run(sfx, script=[f"on dialog type {IDC_FOLDER} {wb.winpath(typed)}",
                                  f"press {wb.IDOK}", f"on msgbox press {wb.IDOK}",
                                  f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        self.assertEqual(tree_bytes(typed), utf8_tree(files))
        dialog = run.dialogs[0]
        self.assertEqual(dialog["caption"], f"{wb.SFX_CAPTION} - Über.exe")
        self.assertEqual(wb.control(dialog, IDC_INTRO)["text"], INTRO % "Über.exe")

    def test_brivel_extract_for_windows_takes_a_unicode_folder(self):
        # Its arguments come from the wide command line: the folder and the file.
        sfx = wb.make_sfx(os.path.join(self.dir, "für.exe"), self.src)
        out = os.path.join(self.dir, "展開 😀")
        shutil.rmtree(out, ignore_errors=True)
        wb.require(wb.EXTRACT, sfx)
        result = subprocess.run([wb.WINE, wb.EXTRACT, "-d", wb.winpath(out), wb.winpath(sfx)],
                                env=wb.start(), stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(tree_bytes(out), utf8_tree(FILES))

    def meter_ink(self, name, entry, flags):
        """Runs a self-extractor whose one big stored entry is named entry (UTF-8 bytes when
        they are not ASCII, or bytes in the ANSI code page) and returns the Meter's text as the screen shows it, held mid-run: for
        each pixel, whether it differs from the background of its side of the fill (the
        text is drawn in the colours of the other side)."""
        archive = raw_zip(os.path.join(self.dir, name + ".zip"),
                          [(entry, bytes(range(256)) * (48 << 12), flags, b"")])
        out = os.path.join(self.dir, "out-" + name)
        shutil.rmtree(out, ignore_errors=True)
        sfx = wb.make_sfx(os.path.join(self.dir, name + ".exe"), "--folder", wb.winpath(out),
                          "--allow-ansi-names", archive)
        picture = os.path.join(self.dir, name + ".bmp")
        hold = f"hold {IDC_METER} 30"
        run = wb.run(sfx, timeout=120, script=[
            f"on dialog post 0 {WM_COMMAND} {wb.IDOK} 0", hold,
            f"capture {IDC_METER} {wb.winpath(picture)}",
            f"on msgbox press {wb.IDOK}", f"on dialog press {wb.IDCANCEL}"])
        self.check_clean(run, 0)
        _, _, rows = test_dialog.read_bmp(picture)
        return [[p != rows[0][x] for x, p in enumerate(row)] for row in rows]

    def test_meter_draws_the_characters_not_boxes(self):
        # Names that differ in one letter beyond ASCII must look different on the Meter:
        # drawn through the ANSI call, Greek and Cyrillic letters, which code page 1252
        # lacks, would all be "?"; with a font that lacks them, boxes. (With the bench's
        # fonts-wine, Wine finds glyphs even for a Shift-JIS request.)
        pairs = [
            # why, two names, their general purpose flags
            ("ANSI Latin-1", b"\xdcber.bin", b"\xd6ber.bin", 0),
            ("UTF-8 Greek", "Ωμέγα.bin".encode(), "Ψμέγα.bin".encode(), UTF8_FLAG),
            ("UTF-8 Cyrillic", "Жук.bin".encode(), "Дук.bin".encode(), UTF8_FLAG),
        ]
        for i, (why, first, second, flags) in enumerate(pairs):
            with self.subTest(why):
                one = self.meter_ink(f"meter{i}-1", first, flags)
                other = self.meter_ink(f"meter{i}-2", second, flags)
                self.assertTrue(any(any(row) for row in one), "the Meter shows text")
                self.assertNotEqual(one, other, "two names, two pictures")


if __name__ == "__main__":
    unittest.main()
