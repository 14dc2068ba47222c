"""Trust under Wine: a library planted beside the self-extractor or in the current folder is
never loaded (Wine told to prefer such a library by its name), and a self-extractor signed
after building still passes its checks and extracts."""
import os
import shutil
import subprocess
import unittest

import winebench as wb

IDC_BROWSE = 115
PLANTED = os.path.join(os.path.dirname(wb.DRIVER), "planted", "shell32.dll")


def setUpModule():
    wb.start()


class TrustTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = wb.workdir("trust")
        cls.src = os.path.join(cls.dir, "src")
        os.makedirs(cls.src)
        with open(os.path.join(cls.src, "hello.txt"), "w") as f:
            f.write("hello\n" * 500)

    def extracted(self, out):
        path = os.path.join(out, "hello.txt")
        return os.path.isfile(path) and open(path).read() == "hello\n" * 500

    def test_planted_shell32_is_never_loaded(self):
        wb.require(PLANTED)
        cases = [("beside the self-extractor", "beside"), ("in the current folder", "current")]
        for why, where in cases:
            with self.subTest(why):
                folder = os.path.join(self.dir, where)
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(os.path.join(folder, "cwd"))
                plant_in = folder if where == "beside" else os.path.join(folder, "cwd")
                shutil.copy(PLANTED, plant_in)
                out = os.path.join(folder, "out")
                sfx = wb.make_sfx(os.path.join(folder, "setup.exe"), "--folder", wb.winpath(out), self.src)
                # The dialog, with a person pressing Unzip, then OK on the result, then Close.
                run = wb.run(sfx, cwd=os.path.join(folder, "cwd"), dll_overrides="shell32=n,b",
                             script=[f"on dialog press {wb.IDOK}", f"on msgbox press {wb.IDOK}",
                                     f"on dialog press {wb.IDCANCEL}"])
                self.assertEqual(run.exit_code, 0, run.summary())
                self.assertFalse(os.path.exists(os.path.join(plant_in, "planted.txt")), run.summary())
                # The system's own library was loaded: the dialog offers Browse.
                self.assertIsNotNone(wb.control(run.dialogs[0], IDC_BROWSE), run.summary())
                self.assertTrue(self.extracted(out))

    def test_signed_self_extractor(self):
        for tool in ("osslsigncode", "openssl"):
            if not shutil.which(tool):
                self.fail(tool + " is needed (scripts/setup.sh installs it)")
        key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                        "/CN=Brivel Test Publisher", "-keyout", key, "-out", cert], check=True,
                       capture_output=True)
        for options, code in ((["--sign-ready"], 0), ([], 2)):
            with self.subTest(options=options):
                unsigned = wb.make_sfx(os.path.join(self.dir, "unsigned.exe"), *options, self.src)
                signed = os.path.join(self.dir, "signed.exe")
                if os.path.exists(signed):
                    os.remove(signed)
                subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", unsigned,
                                "-out", signed], check=True, capture_output=True)
                out = os.path.join(self.dir, "out")
                shutil.rmtree(out, ignore_errors=True)
                run = wb.run(signed, "/auto", wb.winpath(out), script=["on dialog wait"])
                self.assertEqual(run.exit_code, code, run.summary())
                if code == 0:
                    self.assertEqual(run.boxes, [], run.summary())
                    self.assertTrue(self.extracted(out))
                else:
                    self.assertEqual([(b["text"], b["icon"]) for b in run.boxes],
                                     [(wb.HEADER_CORRUPT_TEXT, "hand")], run.summary())
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
