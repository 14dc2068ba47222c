"""A writer of WinZip AES entries (AE-1 and AE-2) for the tests, written from the format's
description with tools of the system: the keys by PBKDF2-HMAC-SHA1 (hashlib), the blocks
of the counter-mode keystream by AES-ECB (the openssl command), the authentication code by
HMAC-SHA1 (hmac). It makes what no installed tool writes: AE-1 entries, AES-192, damaged
fields, and passwords in a chosen encoding."""
import hashlib
import hmac
import os
import struct
import subprocess
import zlib

KEY_SIZES = {1: 16, 2: 24, 3: 32}


def keystream(key, size):
    """size bytes of keystream: the 16-byte little-endian counters 1, 2, ... encrypted."""
    blocks = (size + 15) // 16
    counters = b"".join((i + 1).to_bytes(16, "little") for i in range(blocks))
    cipher = {16: "aes-128-ecb", 24: "aes-192-ecb", 32: "aes-256-ecb"}[len(key)]
    r = subprocess.run(["openssl", "enc", "-" + cipher, "-nopad", "-K", key.hex()], input=counters,
                       capture_output=True, check=True)
    return r.stdout[:size]


def encrypt(plain, password, strength=3, salt=None):
    """The entry's data: salt, password verifier, encrypted data, authentication code.
    password is bytes, as the reader is to feed them to PBKDF2."""
    size = KEY_SIZES[strength]
    salt = os.urandom(size // 2) if salt is None else salt
    keys = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * size + 2)
    body = bytes(a ^ b for a, b in zip(plain, keystream(keys[:size], len(plain)))) if plain else b""
    code = hmac.new(keys[size:2 * size], body, "sha1").digest()[:10]
    return salt + keys[2 * size:] + body + code


def extra_field(version, strength, method):
    return struct.pack("<HHH2sBH", 0x9901, 7, version, b"AE", strength, method)


def write_zip(path, entries):
    """A ZIP file of AES entries, each a dict: name, data (plain bytes), password (bytes),
    and optionally strength (3), version (2: AE-2, CRC 0; 1: AE-1, the real CRC), method
    (8 deflated, 0 stored) and crc (replaces the CRC stored). Returns path."""
    local, central = b"", b""
    for e in entries:
        strength, version, method = e.get("strength", 3), e.get("version", 2), e.get("method", 8)
        plain = e["data"]
        if method == 8:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            plain = c.compress(plain) + c.flush()
        body = encrypt(plain, e["password"], strength)
        crc = e.get("crc", zlib.crc32(e["data"]) if version == 1 else 0)
        name, extra = e["name"].encode(), extra_field(version, strength, method)
        fields = struct.pack("<HHHHHIIIHH", 51, 1, 99, 0x6C3A, 0x5A6B, crc, len(body), len(e["data"]),
                             len(name), len(extra))
        central += (b"PK\1\2" + struct.pack("<H", 51) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(local))
                    + name + extra)
        local += b"PK\3\4" + fields + name + extra + body
    end = b"PK\5\6" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)
    return path
