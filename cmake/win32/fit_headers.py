#!/usr/bin/env python3
"""Fits the stub's PE headers into one 512-byte block of the file.

The linker puts the PE signature behind a DOS program of 64 bytes and so needs a second
block for the headers of four sections; every byte saved there is downloaded by every end
user. Here the zero-filled variables (.bss) join the initialised ones before them (.data):
that section's memory simply reaches further than its bytes in the file, and the loader
fills the rest with zeros. Then the PE headers move up to offset 64, over the DOS program
(Windows never runs it), and every section's data moves 512 bytes towards the start.
Nothing else in the image changes: addresses, contents and the size of the image stay as
linked. brivel-make adds one section header behind the table, so the block must hold that
one too: with three sections it does for both kinds of stub (the 64-bit one's optional
header is 16 bytes longer); a file whose headers would still not fit is left as linked.

Usage: fit_headers.py FILE  (rewrites FILE when its headers and one more section header fit
into the first block; fails, leaving it alone, on a file it does not understand)."""
import struct
import sys

BLOCK = 512
LFANEW = 0x3C          # where the DOS header keeps the PE signature's offset
NEW_PE_OFFSET = 0x40   # right behind the DOS header
SECTION_HEADER = 40


def fail(message):
    sys.exit(f"fit_headers: {message}")


def checksum(image, field):
    """The PE checksum: 16-bit words summed with their carries, the field itself left out,
    plus the file's length."""
    padded = bytes(image) + bytes(len(image) % 2)
    total = 0
    for offset, (word,) in zip(range(0, len(padded), 2), struct.iter_unpack("<H", padded)):
        if field <= offset < field + 4:
            continue
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(image)


def fold_zero_filled(data, table, sections, section_alignment):
    """Joins each section of zeros only (no bytes in the file) to the initialised one right
    before it in memory, when both allow the same access; returns the new count."""
    UNINITIALISED, INITIALISED, ACCESS = 0x80, 0x40, 0xE0000000
    i = 0
    while i + 1 < sections:
        at, following = table + i * SECTION_HEADER, table + (i + 1) * SECTION_HEADER
        vsize, va, _, _ = struct.unpack_from("<IIII", data, at + 8)
        zeros_size, zeros_va, zeros_raw, _ = struct.unpack_from("<IIII", data, following + 8)
        flags = struct.unpack_from("<I", data, at + 36)[0]
        zeros_flags = struct.unpack_from("<I", data, following + 36)[0]
        end = (va + vsize + section_alignment - 1) // section_alignment * section_alignment
        if (zeros_flags & UNINITIALISED and not zeros_raw and flags & INITIALISED
                and flags & ACCESS == zeros_flags & ACCESS and zeros_va == end):
            struct.pack_into("<I", data, at + 8, zeros_va + zeros_size - va)
            last = table + sections * SECTION_HEADER
            data[following:last] = data[following + SECTION_HEADER:last] + bytes(SECTION_HEADER)
            sections -= 1
        else:
            i += 1
    return sections


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pe = struct.unpack_from("<I", data, LFANEW)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        fail(f"{path} is not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic not in (0x10B, 0x20B):
        fail(f"{path}: unknown optional header {magic:#x}")
    file_alignment = struct.unpack_from("<I", data, optional + 36)[0]
    headers_size = struct.unpack_from("<I", data, optional + 60)[0]
    if headers_size == BLOCK:
        return
    section_alignment = struct.unpack_from("<I", data, optional + 32)[0]
    sections = fold_zero_filled(data, optional + optional_size, sections, section_alignment)
    headers_end = NEW_PE_OFFSET + 24 + optional_size + (sections + 1) * SECTION_HEADER
    if file_alignment != BLOCK or headers_size != 2 * BLOCK:
        fail(f"{path}: {headers_size} bytes of headers at alignment {file_alignment}")
    if headers_end > BLOCK:
        print(f"fit_headers: {path} keeps its headers: with the builder's section they "
              f"would need {headers_end} bytes")
        return
    # Nothing may point into the headers' second block, and nothing may be addressed by
    # its file offset other than the sections' data: no certificate, no debug data.
    count_at = optional + (92 if magic == 0x10B else 108)
    directories = struct.unpack_from("<I", data, count_at)[0]
    table = count_at + 4
    for index in (4, 6):  # the certificate table (a file offset), debug data
        if index < directories and struct.unpack_from("<II", data, table + 8 * index)[1]:
            fail(f"{path}: data directory {index} is in use")
    if any(data[pe + 24 + optional_size + sections * SECTION_HEADER:2 * BLOCK]):
        fail(f"{path}: the headers' padding is not empty")

    struct.pack_into("<H", data, pe + 6, sections)
    headers = data[pe:pe + 24 + optional_size + sections * SECTION_HEADER]
    out = bytearray(data[:NEW_PE_OFFSET])
    struct.pack_into("<I", out, LFANEW, NEW_PE_OFFSET)
    out += headers
    out += bytes(BLOCK - len(out))
    out += data[2 * BLOCK:]
    optional = NEW_PE_OFFSET + 24
    struct.pack_into("<I", out, optional + 60, BLOCK)
    for i in range(sections):
        raw_pointer = optional + optional_size + i * SECTION_HEADER + 20
        pointer = struct.unpack_from("<I", out, raw_pointer)[0]
        if pointer:
            struct.pack_into("<I", out, raw_pointer, pointer - BLOCK)
    struct.pack_into("<I", out, optional + 64, checksum(out, optional + 64))
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
