"""The extraction engine as the stub holds it, on the Win32 file calls, under Wine.
brivel-extract built for Windows drives the same walk the stub's dialog will, so archives
from real tools must come out exactly as Info-ZIP unzip unpacks them, dates included."""
import os
import random
import shutil
import subprocess
import unittest

import winebench as wb

PASSWORD = "s3cret pass"


def setUpModule():
    wb.start()


def extract(sfx, folder, *options, answers=""):
    """Runs brivel-extract for Windows under Wine; returns (exit code, output)."""
    wb.require(wb.EXTRACT, sfx)
    env = wb.start()
    work = wb.WORK
    with open(os.path.join(work, "answers"), "w") as f:
        f.write(answers)
    out_path = os.path.join(work, "extract.out")
    with open(os.path.join(work, "answers")) as stdin, open(out_path, "wb") as out:
        code = subprocess.run([wb.WINE, wb.EXTRACT, "-d", wb.winpath(folder), *options, wb.winpath(sfx)],
                              env=env, stdin=stdin, stdout=out, stderr=subprocess.STDOUT,
                              timeout=120).returncode
    with open(out_path, "rb") as f:
        return code, f.read().decode(errors="replace").replace("\r\n", "\n")


def tree(folder):
    """{relative path: (bytes, modification time)} of every file below folder."""
    found = {}
    for top, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (f.read(), int(os.stat(path).st_mtime))
    return found


class EngineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("engine")
        src = cls.src = os.path.join(cls.dir, "src")
        rnd = random.Random(11)
        os.makedirs(os.path.join(src, "deep", "er", "est"))
        os.makedirs(os.path.join(src, "with blanks"))
        files = {
            "empty.txt": b"",
            "small.txt": b"hello, brivel\n",
            "deep/er/est/numbers.csv": "".join(f"{i},{i * i}\n" for i in range(40000)).encode(),
            "with blanks/noise.bin": rnd.randbytes(70000),            # stays stored
            "with blanks/repeats.txt": b"abc" * 30000 + rnd.randbytes(3000) * 20,  # far matches
        }
        for i, (name, data) in enumerate(sorted(files.items())):
            path = os.path.join(src, name)
            with open(path, "wb") as f:
                f.write(data)
            # Even seconds: DOS times keep two-second steps.
            os.utime(path, (1700000000 + 86400 * 40 * i, 1700000000 + 86400 * 40 * i))

    def archive(self, name, command):
        # Made in the bench's time zone: the entries' DOS times are local times, so maker
        # and self-extractor agree on the moment only in the same zone.
        path = os.path.join(self.dir, name + ".zip")
        subprocess.run(command.format(zip=path), shell=True, cwd=self.src, check=True,
                       env=dict(os.environ, TZ=wb.start()["TZ"]),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def unzip_reference(self, archive, name):
        """The same archive unpacked by Info-ZIP unzip, in the bench's time zone."""
        out = os.path.join(self.dir, name + "-unzip")
        shutil.rmtree(out, ignore_errors=True)
        env = dict(os.environ, TZ=wb.start()["TZ"])
        subprocess.run(["unzip", "-q", "-P", PASSWORD, "-d", out, archive], env=env, check=True)
        return tree(out)

    def test_archives_from_real_tools_extract_as_unzip_does(self):
        cases = [
            ("zip-deflated", "zip -q -r -9 {zip} ."),
            ("zip-stored", "zip -q -r -0 {zip} ."),
            ("zip-encrypted", f"zip -q -r -P '{PASSWORD}' {{zip}} ."),
            ("zip-streamed", "zip -q -r - . > {zip}"),
            ("7z-zipcrypto", f"7z a -tzip -p'{PASSWORD}' -mem=ZipCrypto {{zip}} ."),
            ("bsdtar", "bsdtar --format zip -cf {zip} ."),
        ]
        for name, command in cases:
            with self.subTest(name):
                archive = self.archive(name, command)
                sfx = wb.make_sfx(os.path.join(self.dir, name + ".exe"), archive)
                out = os.path.join(self.dir, name + "-brivel")
                shutil.rmtree(out, ignore_errors=True)
                code, output = extract(sfx, out, "-p", PASSWORD)
                self.assertEqual(code, 0, output)
                self.assertIn("5 file(s) unzipped successfully", output)
                got, expected = tree(out), self.unzip_reference(archive, name)
                self.assertEqual(sorted(got), sorted(expected))
                for path in expected:
                    self.assertEqual(got[path][0], expected[path][0], path)
                    self.assertEqual(got[path][1], expected[path][1], path)

    def test_overwrite_cancel_and_damage(self):
        archive = self.archive("overwrite", "zip -q -r -9 {zip} .")
        sfx = wb.make_sfx(os.path.join(self.dir, "overwrite.exe"), archive)
        out = os.path.join(self.dir, "overwrite-brivel")
        shutil.rmtree(out, ignore_errors=True)
        self.assertEqual(extract(sfx, out)[0], 0)
        with open(os.path.join(out, "empty.txt"), "wb") as f:
            f.write(b"keep me")
        # The first entry in the archive that exists asks; Cancel ends the run with 1.
        code, output = extract(sfx, out, answers="c\n")
        self.assertEqual(code, 1, output)
        self.assertIn("already exists.  Overwrite file?", output)
        with open(os.path.join(out, "empty.txt"), "rb") as f:
            self.assertEqual(f.read(), b"keep me")

        # One flipped byte in the deflated data of the big entry: its CRC fails (30).
        damaged = os.path.join(self.dir, "damaged.exe")
        shutil.copy(sfx, damaged)
        with open(damaged, "r+b") as f:
            data = f.read()
            at = data.index(b"numbers.csv") + len("numbers.csv") + 4000
            f.seek(at)
            f.write(bytes([data[at] ^ 0x10]))
        code, output = extract(damaged, os.path.join(self.dir, "damaged-brivel"), "-o")
        self.assertEqual(code, 2, output)
        self.assertRegex(output, r"ZIP damaged: file .*numbers\.csv: Bad CRC [0-9a-f]{8} "
                                 r"\(should be [0-9a-f]{8}\)\.  Possible cause: file transfer error\.")
        # Written under a temporary name, which is removed: neither name is left.
        folder = os.path.join(self.dir, "damaged-brivel", "deep", "er", "est")
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
