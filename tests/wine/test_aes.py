"""AES entries (WinZip AE-1 and AE-2) under Wine, decrypted by the system's CNG (bcrypt.dll):
a 7-Zip AES archive made into a self-extractor, the password typed into the password
dialog; a wrong password and a changed entry; a password beyond ASCII, read in the ANSI
code page as 7-Zip reads it; and brivel-extract for Windows on what 7-Zip and brivel-make
encrypt. Wine's bcrypt does AES through GnuTLS."""
import os
import shutil
import subprocess
import sys
import unittest

import winebench as wb

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make"))
import aes_zip  # noqa: E402  (the tests' writer of AES entries)

IDC_PASSWORD = 402
PASSWORD_CAPTION = "Brivel Self-Extractor - Password"
PASSWORD = "s3cret pass"
WRONG = "Incorrect password specified"


def setUpModule():
    # brivel-make --encrypt takes the password from the environment.
    os.environ["BRIVEL_AES_PASSWORD"] = PASSWORD
    wb.start()


class AesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("aes")
        cls.payload = os.path.join(cls.dir, "payload")
        cls.files = {"a.txt": b"alpha\n", "sub/b.txt": b"beta\n" * 2000, "sub/noise.bin": os.urandom(40000),
                     "z.txt": b"omega\n"}
        shutil.rmtree(cls.payload, ignore_errors=True)
        wb.write_files(cls.payload, cls.files)

    def archive(self, name, *options):
        """An archive of the payload that 7-Zip makes with OPTIONS."""
        path = os.path.join(self.dir, name + ".zip")
        if os.path.exists(path):
            os.remove(path)
        subprocess.run(["7z", "a", "-tzip", *options, path, "."], cwd=self.payload, check=True, capture_output=True)
        return path

    def make(self, name, source, *options):
        """A self-extractor that unzips into DIR/out-NAME, which it leaves empty."""
        out = os.path.join(self.dir, "out-" + name)
        shutil.rmtree(out, ignore_errors=True)
        return wb.make_sfx(os.path.join(self.dir, name + ".exe"), "--folder", wb.winpath(out), *options, source), out

    def unzip(self, sfx, typed, done=True):
        """Unzip, the password typed, OK, the box that follows answered with OK; after a
        run that was done the dialog is closed, after an error it closes itself."""
        return wb.run(sfx, script=[f"on dialog press {wb.IDOK}", f"on \"{PASSWORD_CAPTION}\" keys {IDC_PASSWORD} {typed}",
                                   f"press {wb.IDOK}", f"on msgbox press {wb.IDOK}"]
                      + ([f"on dialog press {wb.IDCANCEL}"] if done else []), default="none")

    def check(self, run, code, texts):
        self.assertFalse(run.timed_out, run.summary())
        self.assertEqual(run.errors, [], run.summary())
        self.assertEqual(run.steps_left, 0, run.summary())
        self.assertEqual(run.exit_code, code, run.summary())
        self.assertEqual([b["text"] for b in run.boxes], texts, run.summary())
        self.assertEqual(len([w for w in run.dialogs if w["caption"] == PASSWORD_CAPTION]), 1, run.summary())

    def test_a_7zip_archive_opens_with_the_password_typed(self):
        for method in ("AES256", "AES128"):
            with self.subTest(method):
                sfx, out = self.make(method, self.archive(method, "-mem=" + method, "-p" + PASSWORD),
                                     "--password", PASSWORD)
                run = self.unzip(sfx, PASSWORD)
                self.check(run, 0, ["4 file(s) unzipped successfully"])
                self.assertEqual(wb.files_below(out), self.files)

    def test_a_wrong_password_as_with_the_traditional_cipher(self):
        ciphers = {"ZipCrypto": self.archive("zipcrypto", "-mem=ZipCrypto", "-p" + PASSWORD),
                   "AES-256": self.archive("aes-wrong", "-mem=AES256", "-p" + PASSWORD)}
        for cipher, archive in ciphers.items():
            with self.subTest(cipher):
                sfx, out = self.make("wrong-" + cipher, archive)
                run = self.unzip(sfx, "wrong", done=False)
                self.check(run, 2, [WRONG])
                self.assertEqual(wb.files_below(out), {})

    def test_a_changed_entry_is_refused_and_nothing_of_it_left(self):
        sfx, out = self.make("changed", self.payload, "--encrypt", "aes256", "--password-env", "BRIVEL_AES_PASSWORD")
        with open(sfx, "rb") as f:
            data = f.read()
        # sub/b.txt, deflated: a byte in the middle of its encrypted data.
        name = data.index(b"sub/b.txt")
        start = name + len("sub/b.txt") + int.from_bytes(data[name - 2:name], "little")
        size = int.from_bytes(data[name - 12:name - 8], "little")
        wb.patch_bytes(sfx, start + size // 2, bytes([data[start + size // 2] ^ 1]))
        run = self.unzip(sfx, PASSWORD, done=False)
        self.check(run, 2, [f"File {wb.winpath(out)}\\sub\\b.txt fails its authentication: it was damaged or "
                            "changed after it was encrypted - unzip operation cancelled."])
        # a.txt came first; of sub/b.txt nothing, under its name or a temporary one.
        self.assertEqual(wb.files_below(out), {"a.txt": self.files["a.txt"]})

    def test_a_password_beyond_ascii_is_read_in_the_ansi_code_page(self):
        # 7-Zip reads a typed password in the system's ANSI code page (1252 here), and
        # refuses to write one beyond ASCII into a ZIP file at all.
        typed = "pässwörd"
        for encoding, code, texts in (("cp1252", 0, ["1 file(s) unzipped successfully"]), ("utf-8", 2, [WRONG])):
            with self.subTest(encoding):
                archive = aes_zip.write_zip(os.path.join(self.dir, encoding + ".zip"), [
                    dict(name="a.txt", data=b"alpha\n", password=typed.encode(encoding))])
                sfx, out = self.make("typed-" + encoding, archive)
                run = self.unzip(sfx, typed, done=code == 0)
                self.check(run, code, texts)
                self.assertEqual(wb.files_below(out), {"a.txt": b"alpha\n"} if code == 0 else {})

    def test_brivel_extract_for_windows(self):
        sources = {"7-Zip AES-128": (self.archive("x128", "-mem=AES128", "-p" + PASSWORD), []),
                   "brivel-make --encrypt aes192": (self.payload, ["--encrypt", "aes192", "--password-env",
                                                                   "BRIVEL_AES_PASSWORD"])}
        env = wb.start()
        for why, (source, options) in sources.items():
            with self.subTest(why):
                sfx, out = self.make("extract-" + why.split()[-1], source, *options)
                r = subprocess.run([wb.WINE, wb.EXTRACT, "-d", wb.winpath(out), "-p", PASSWORD, wb.winpath(sfx)],
                                   env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120 * wb.SLOW)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(wb.files_below(out), self.files)


if __name__ == "__main__":
    unittest.main()
