#!/usr/bin/env python3
"""The Debian package that scripts/package.sh makes from a build: its name, control fields
and files, and the programs unpacked from it into a temporary root, where brivel-make must
find its stubs by itself and brivel-extract must pass what it made.

Needs BRIVEL_BUILD (a build tree with both programs and both stubs) in the environment.
"""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BRIVEL_BUILD", "")

PROGRAMS = ["usr/bin/brivel-make", "usr/bin/brivel-extract"]
STUBS = {"usr/share/brivel/brivel-sfx.exe": "win32/brivel-sfx.exe",
         "usr/share/brivel/brivel-sfx64.exe": "win64/brivel-sfx64.exe"}
MAN_PAGES = ["usr/share/man/man1/brivel-make.1.gz", "usr/share/man/man1/brivel-extract.1.gz"]
DOCS = ["usr/share/doc/brivel/README.md"]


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
        cls.deb = r.stdout.strip()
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


if __name__ == "__main__":
    unittest.main()
