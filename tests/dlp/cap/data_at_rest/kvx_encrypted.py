#!/usr/bin/python3
"""Independent reader and writer of ".kvx_encrypted" files (python3-cryptography).

  kvx_encrypted.py decrypt KEYHEX IN OUT     plain content of IN into OUT
  kvx_encrypted.py filekey KEYHEX IN         prints the unwrapped file key and IV (hex)
  kvx_encrypted.py encrypt VERSION KEYHEX IN OUT [KEY2HEX [SLOT1HEX]]
      writes a version 2 or 3 file; KEY2HEX fills the second slot, SLOT1HEX
      (another key) the first one.
Errors exit 1 with a message on stderr.
"""
import hashlib
import hmac
import os
import struct
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MAGIC = 0xC18D1E69


def ecb(key, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def hmac_message(h, version):
    return h[0:120] + (h[152:184] if version == 3 else b"")


def read_header(data):
    magic, version, size, alg = struct.unpack_from("<IHHH", data, 0)
    if magic != MAGIC or (version, size) not in ((2, 152), (3, 184)) or alg not in (2, 3):
        raise SystemExit("bad header")
    if len(data) < size:
        raise SystemExit("short header")
    return data[:size], version, size


def unwrap(h, kek):
    salt = h[12:18]
    for off in (56, 88):
        key = ecb(kek, h[off:off + 32], False)
        if hmac.new(salt, key, hashlib.sha256).digest()[:16] == h[40:56]:
            return key
    raise SystemExit("wrong key")


def decrypt(kek, data):
    h, version, size = read_header(data)
    salt = h[12:18]
    if hmac.new(salt, hmac_message(h, version), hashlib.sha256).digest() != h[120:152]:
        raise SystemExit("header hmac")
    key = unwrap(h, kek)
    d = Cipher(algorithms.AES(key), modes.CBC(h[8:24])).decryptor()
    padded = d.update(data[size:]) + d.finalize()
    u = padding.PKCS7(128).unpadder()
    plain = u.update(padded) + u.finalize()
    if version == 3 and hashlib.sha256(plain).digest() != h[152:184]:
        raise SystemExit("sha256")
    return plain


def encrypt(version, kek, plain, kek2=None, slot1=None):
    size = 184 if version == 3 else 152
    h = bytearray(size)
    salt = os.urandom(6)
    key = os.urandom(32)
    struct.pack_into("<IHHHBB", h, 0, MAGIC, version, size, 3 if version == 3 else 2, 1, 1)
    h[12:18] = salt
    struct.pack_into("<HI", h, 18, len(plain) >> 32, len(plain) & 0xFFFFFFFF)
    h[24:40] = hashlib.md5(plain).digest()
    h[40:56] = hmac.new(salt, key, hashlib.sha256).digest()[:16]
    h[56:88] = ecb(slot1 or kek, key, True)
    if kek2:
        h[88:120] = ecb(kek2, key, True)
    if version == 3:
        h[152:184] = hashlib.sha256(plain).digest()
    h[120:152] = hmac.new(salt, hmac_message(bytes(h), version), hashlib.sha256).digest()
    p = padding.PKCS7(128).padder()
    e = Cipher(algorithms.AES(key), modes.CBC(bytes(h[8:24]))).encryptor()
    return bytes(h) + e.update(p.update(plain) + p.finalize()) + e.finalize()


def main(argv):
    cmd = argv[1]
    if cmd == "decrypt":
        with open(argv[3], "rb") as f:
            plain = decrypt(bytes.fromhex(argv[2]), f.read())
        with open(argv[4], "wb") as f:
            f.write(plain)
    elif cmd == "filekey":
        with open(argv[3], "rb") as f:
            h, _, _ = read_header(f.read())
        print(unwrap(h, bytes.fromhex(argv[2])).hex(), h[8:24].hex())
    elif cmd == "encrypt":
        kek2 = bytes.fromhex(argv[6]) if len(argv) > 6 else None
        slot1 = bytes.fromhex(argv[7]) if len(argv) > 7 else None
        with open(argv[4], "rb") as f:
            data = encrypt(int(argv[2]), bytes.fromhex(argv[3]), f.read(), kek2, slot1)
        with open(argv[5], "wb") as f:
            f.write(data)
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main(sys.argv)
