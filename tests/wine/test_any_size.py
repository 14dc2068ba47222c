"""Self-extractors of any size in the real stub under Wine: archives that other tools wrote
with ZIP64 sizes in their local headers (and, from Info-ZIP, ZIP64 end records), joined to
the stub by hand, unpack as any other; so does a payload placed after the image, where
Windows never maps it."""
import os
import shutil
import struct
import subprocess
import unittest
import zipfile

import winebench as wb

FILES = {"a.txt": b"hello, world\n", "sub/seq.txt": b"".join(b"%d\n" % i for i in range(3000))}


def setUpModule():
    wb.start()


def joined(archive, path):
    """The stub, an empty options block and ARCHIVE, the header filled in by hand."""
    with open(wb.STUB, "rb") as f:
        stub = f.read()
    with open(archive, "rb") as f:
        data = f.read()
    b = bytearray(stub + b"\0" * 5 + data)
    with open(path, "wb") as f:
        f.write(b)
    pe = struct.unpack_from("<I", stub, 0x3C)[0]
    wb.patch_header(path, crc=0, coveredLength=len(stub) + 5, optionsOffset=len(stub),
                    endRecordOffset=b.rindex(b"PK\x05\x06"), totalSize=sum(map(len, FILES.values())),
                    flags=0, completeWord=0xFFFF, entryPoint=struct.unpack_from("<I", stub, pe + 40)[0])
    return path


class Zip64Test(unittest.TestCase):
    def test_zip64_archives_from_other_tools(self):
        folder = wb.workdir("zip64")
        src = os.path.join(folder, "src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, FILES)
        python_zip = os.path.join(folder, "python.zip")
        with zipfile.ZipFile(python_zip, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in FILES.items():
                with z.open(name, "w", force_zip64=True) as f:
                    f.write(data)
        info_zip = os.path.join(folder, "info-zip.zip")
        if os.path.exists(info_zip):
            os.remove(info_zip)
        subprocess.run(["zip", "-q", "-fz", info_zip, *FILES], cwd=src, check=True)
        for archive in (python_zip, info_zip):
            with self.subTest(archive=os.path.basename(archive)):
                sfx = joined(archive, os.path.join(folder, "joined.exe"))
                out = os.path.join(folder, "out")
                shutil.rmtree(out, ignore_errors=True)
                run = wb.run(sfx, "/auto", wb.winpath(out), script=["on dialog wait"])
                self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
                self.assertEqual(wb.files_below(out), FILES)


    def test_payload_after_the_image(self):
        folder = wb.workdir("overlay")
        src = os.path.join(folder, "src")
        shutil.rmtree(src, ignore_errors=True)
        wb.write_files(src, FILES)
        sfx = wb.make_sfx(os.path.join(folder, "overlay.exe"), "--layout", "overlay", "--sign-ready", src)
        out = os.path.join(folder, "out")
        shutil.rmtree(out, ignore_errors=True)
        run = wb.run(sfx, "/auto", wb.winpath(out), script=["on dialog wait"])
        self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
        self.assertEqual(wb.files_below(out), FILES)


class BeyondFourGiBTest(unittest.TestCase):
    """A self-extractor of over 4 GiB: a stored entry larger than 4 GiB (a sparse file, so
    that the source costs no disk), then small files whose records lie beyond 4 GiB in the
    file, so that every value of theirs needs ZIP64."""

    def test_entry_and_offsets_beyond_4_gib(self):
        # The guest's own disk is too small: there the files go to the build folder, shared
        # with the host.
        folder = os.path.join(wb.BUILD, "wine-large", wb.ARCH) if wb.IN_GUEST else wb.workdir("beyond-4-gib")
        os.makedirs(folder, exist_ok=True)
        src, out = os.path.join(folder, "src"), os.path.join(folder, "out")
        sfx = os.path.join(folder, "big.exe")
        try:
            shutil.rmtree(src, ignore_errors=True)
            wb.write_files(src, FILES)
            big = (4 << 30) + (1 << 20) + 7
            with open(os.path.join(src, "0-big.bin"), "wb") as f:
                f.truncate(big)
            wb.make_sfx(sfx, "--level", "0", src)
            self.assertGreater(os.path.getsize(sfx), big)
            shutil.rmtree(out, ignore_errors=True)
            run = wb.run(sfx, "/auto", wb.winpath(out), script=["on dialog wait"], timeout=3600)
            self.assertEqual((run.exit_code, run.boxes), (0, []), run.summary())
            self.assertEqual(os.path.getsize(os.path.join(out, "0-big.bin")), big)
            os.remove(os.path.join(out, "0-big.bin"))
            self.assertEqual(wb.files_below(out), FILES)
        finally:
            # Gigabytes that no later test needs.
            for path in (sfx, os.path.join(out, "0-big.bin"), os.path.join(src, "0-big.bin")):
                if os.path.exists(path):
                    os.remove(path)
