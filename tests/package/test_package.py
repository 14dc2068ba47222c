#!/usr/bin/env python3
"""The packages that scripts/package.sh makes from a build. The Debian package: its name,
control fields and files, and the programs unpacked from it into a temporary root, where
brivel-make must find its stubs by itself and brivel-extract must pass what it made. The
Windows zips: their files, and the x64 one's brivel-make.exe under 64-bit Wine finding its
stubs by itself.

Needs BRIVEL_BUILD (a build tree with both programs, both stubs and the Windows tools) in
the environment.
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BRIVEL_BUILD", "")

PROGRAMS = ["usr/bin/brivel-make", "usr/bin/brivel-extract"]
STUBS = {"usr/share/brivel/brivel-sfx.exe": "win32/brivel-sfx.exe",
         "usr/share/brivel/brivel-sfx64.exe": "win64/brivel-sfx64.exe"}
MAN_PAGES = ["usr/share/man/man1/brivel-make.1.gz", "usr/share/man/man1/brivel-extract.1.gz"]
DOCS = ["usr/share/doc/brivel/LICENSE", "usr/share/doc/brivel/README.md", "usr/share/doc/brivel/copyright"]
# Machine field of each Windows zip's programs.
WINDOWS_MACHINES = {"x64": 0x8664, "x86": 0x14C}


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"^project\(brivel VERSION ([0-9.]+)", f.read(), re.M).group(1)


def help_options(text):
    """Every option an indented line of a --help text starts with: "-o, --output FILE"."""
    found = []
    for line in text.splitlines():
        m = re.match(r"\s+(-[\w-]+)(?:, (--[\w-]+))?", line)
        if m:
            found += [o for o in m.groups() if o]
    return found


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (BUILD and os.path.isfile(os.path.join(BUILD, "CMakeCache.txt"))):
            raise AssertionError("BRIVEL_BUILD must name a build tree")
        cls.tmp = tempfile.mkdtemp(prefix="brivel-package-test-")
        r = run([os.path.join(ROOT, "scripts/package.sh"), BUILD], cwd=cls.tmp, text=True)
        if r.returncode != 0:
            shutil.rmtree(cls.tmp)
            raise AssertionError("package.sh failed: " + r.stderr)
        made = r.stdout.split()
        cls.deb = next((p for p in made if p.endswith(".deb")), "")
        cls.zips = {arch: next((p for p in made if p.endswith("-windows-%s.zip" % arch)), "")
                    for arch in WINDOWS_MACHINES}
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def test_name_and_control_fields(self):
        arch = run(["dpkg", "--print-architecture"], text=True).stdout.strip()
        self.assertEqual(self.deb, self.path("brivel_%s_%s.deb" % (project_version(), arch)))
        fields = {}
        for name in ["Package", "Version", "Architecture", "Maintainer", "Depends", "Description"]:
            fields[name] = run(["dpkg-deb", "-f", self.deb, name], text=True).stdout.strip()
        self.assertEqual(fields["Package"], "brivel")
        self.assertEqual(fields["Version"], project_version())
        self.assertEqual(fields["Architecture"], arch)
        self.assertEqual(fields["Maintainer"], "The Brivel developers")
        self.assertTrue(fields["Description"])

        # Depends names exactly the packages that hold the libraries the programs link,
        # found here the other way round: objdump's NEEDED, ldd's paths, dpkg -S (which
        # knows a library by /lib or /usr/lib, whichever its package put it under).
        libraries = set()
        for program in PROGRAMS:
            binary = os.path.join(self.root, program)
            needed = re.findall(r"NEEDED\s+(\S+)", run(["objdump", "-p", binary], text=True).stdout)
            paths = dict(re.findall(r"^\s*(\S+) => (\S+)", run(["ldd", binary], text=True).stdout, re.M))
            self.assertTrue(needed)
            libraries |= {re.sub(r"^/usr/", "/", paths[library]) for library in needed}
        owners = run(["dpkg", "-S"] + sorted(libraries | {"/usr" + p for p in libraries}), text=True).stdout
        owned = dict((re.sub(r"^/usr/", "/", path), package.split(":")[0])
                     for package, path in re.findall(r"^(\S+): (\S+)$", owners, re.M))
        self.assertEqual(set(owned), libraries)
        linked = set(owned.values())
        depends = {d.split()[0] for d in fields["Depends"].split(",")}
        self.assertEqual(depends, linked)
        for d in fields["Depends"].split(","):
            self.assertRegex(d.strip(), r"^\S+ \(>= \S+\)$", "a minimum version for each library")

    def test_files(self):
        listing = run(["dpkg-deb", "-c", self.deb], text=True).stdout.splitlines()
        files = {}
        for line in listing:
            mode, owner, _size, _date, _time, name = line.split(None, 5)
            self.assertEqual(owner, "root/root", name)
            if not mode.startswith("d"):
                files[name[len("./"):]] = mode
        self.assertEqual(set(files), set(PROGRAMS) | set(STUBS) | set(MAN_PAGES) | set(DOCS))
        for name, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if name in PROGRAMS else "-rw-r--r--", name)
        # The stubs go in byte for byte as built and tested: no strip, no conversion.
        for installed, built in STUBS.items():
            with open(os.path.join(self.root, installed), "rb") as a, open(os.path.join(BUILD, built), "rb") as b:
                self.assertEqual(a.read(), b.read(), installed)

    def test_installed_programs_find_their_stubs(self):
        env = {k: v for k, v in os.environ.items() if k not in ("BRIVEL_STUB", "BRIVEL_STUB64")}
        make = os.path.join(self.root, "usr/bin/brivel-make")
        extract = os.path.join(self.root, "usr/bin/brivel-extract")
        source = self.path("source")
        files = {"readme.txt": b"installed from the package\n", "docs/table.csv": b"a,b\n1,2\n" * 500}
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        for options, kind in [([], "PE32 i386"), (["--x64"], "PE32+ x86-64")]:
            with self.subTest(stub=kind):
                out = self.path("out%s.exe" % "".join(options))
                r = run([make, "-o", out] + options + [source], env=env, cwd=self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                r = run([extract, "-l", out], env=env, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout, r"(?m)^Stub: +%s, " % re.escape(kind))
                r = run([extract, "-t", out], env=env, text=True)
                self.assertEqual((r.returncode, r.stdout), (0, "2 file(s) tested: no errors\n"), r.stderr)

    def test_man_pages_name_every_option(self):
        for page, program in zip(MAN_PAGES, PROGRAMS):
            with self.subTest(page=page):
                with gzip.open(os.path.join(self.root, page), "rt") as f:
                    text = f.read().replace("\\-", "-")
                options = help_options(run([os.path.join(self.root, program), "--help"], text=True).stdout)
                self.assertIn("-h", options)
                for option in options:
                    self.assertRegex(text, r"(?<![\w-])%s(?![\w-])" % re.escape(option), option)

    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_man_pages_render_without_warnings(self):
        for page in MAN_PAGES:
            with self.subTest(page=page):
                with gzip.open(os.path.join(self.root, page), "rb") as f:
                    data = f.read()
                r = run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=data)
                self.assertEqual((r.returncode, r.stderr.decode()), (0, ""))

    def test_windows_zips_files(self):
        version = project_version()
        for arch, machine in WINDOWS_MACHINES.items():
            with self.subTest(arch=arch):
                folder = "brivel-%s-windows-%s/" % (version, arch)
                self.assertEqual(self.zips[arch], self.path(folder[:-1] + ".zip"))
                expected = {"brivel-make.exe", "brivel-extract.exe", "brivel-sfx.exe", "brivel-sfx64.exe",
                            "README.md", "LICENSE"}
                with zipfile.ZipFile(self.zips[arch]) as z:
                    names = [n for n in z.namelist() if n != folder]
                    self.assertEqual(sorted(names), sorted(folder + n for n in expected))
                    for stub, built in [("brivel-sfx.exe", "win32/brivel-sfx.exe"), ("brivel-sfx64.exe", "win64/brivel-sfx64.exe")]:
                        with open(os.path.join(BUILD, built), "rb") as f:
                            self.assertEqual(z.read(folder + stub), f.read(), stub)
                    for program in ("brivel-make.exe", "brivel-extract.exe"):
                        data = z.read(folder + program)
                        pe = struct.unpack_from("<I", data, 0x3C)[0]
                        self.assertEqual(data[pe:pe + 4], b"PE\0\0", program)
                        self.assertEqual(struct.unpack_from("<H", data, pe + 4)[0], machine, program)
                        # A console program, not a windowed one: its messages go to the terminal.
                        self.assertEqual(struct.unpack_from("<H", data, pe + 24 + 68)[0], 3, program)

    def test_windows_zip_tools_find_their_stubs(self):
        os.environ["BRIVEL_WINE_ARCH"] = "x64"
        sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
        import winebench as wb
        reason = wb.unavailable()
        if reason:
            self.skipTest(reason)
        env = {k: v for k, v in wb.start().items() if k not in ("BRIVEL_STUB", "BRIVEL_STUB64")}
        unpacked = self.path("windows-x64")
        with zipfile.ZipFile(self.zips["x64"]) as z:
            z.extractall(unpacked)
        tools = os.path.join(unpacked, "brivel-%s-windows-x64" % project_version())
        work = self.path("windows-work")
        os.makedirs(os.path.join(work, "source", "docs"))
        with open(os.path.join(work, "source", "readme.txt"), "wb") as f:
            f.write(b"made by the Windows tools from the zip\n")
        with open(os.path.join(work, "source", "docs", "table.csv"), "wb") as f:
            f.write(b"a,b\n1,2\n" * 500)

        def wine(*args):
            # Output to a file, not a pipe that Wine's helper processes would keep open.
            with open(os.path.join(work, "out"), "wb") as out:
                code = subprocess.run([wb.WINE, *args], env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.STDOUT, timeout=300).returncode
            with open(os.path.join(work, "out"), "rb") as f:
                return code, f.read().decode(errors="replace").replace("\r\n", "\n")

        for options, kind in [([], "PE32 i386"), (["--x64"], "PE32+ x86-64")]:
            with self.subTest(stub=kind):
                out = "out%s.exe" % "".join(options)
                code, text = wine(os.path.join(tools, "brivel-make.exe"), "-o", out, *options, "source")
                self.assertEqual(code, 0, text)
                r = run([os.path.join(BUILD, "brivel-extract"), "-l", os.path.join(work, out)], text=True)
                self.assertRegex(r.stdout, r"(?m)^Stub: +%s, " % re.escape(kind))
                r = run([os.path.join(BUILD, "brivel-extract"), "-t", os.path.join(work, out)], text=True)
                self.assertEqual((r.returncode, r.stdout), (0, "2 file(s) tested: no errors\n"), r.stderr)
                code, text = wine(os.path.join(tools, "brivel-extract.exe"), "-t", out)
                self.assertEqual((code, text), (0, "2 file(s) tested: no errors\n"))


if __name__ == "__main__":
    unittest.main()
