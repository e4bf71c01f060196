#!/usr/bin/env python3
"""Writes the age test vectors the seal tests read, byte for byte as the
public age test kit (the CCTV "age" collection) builds them: the same fixed
keys, the same ChaCha20 stream as randomness, the same file layout (a few
"key: value" lines, an empty line, then the age file). The kit's own vector
files are binary and are rebuilt here from its published recipes (the
x25519 stanza of the kit's older key comes out as published); the success
vectors were checked to open with Debian's `age -d` as well.

Usage: make_vectors.py FOLDER
"""
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
import base64

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if (top >> i) & 1 else 0
    return chk


def hrp_expand(hrp):
    return [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]


def convert(data, frombits, tobits, pad):
    acc, bits, out = 0, 0, []
    for value in data:
        acc = (acc << frombits) | value
        bits += frombits
        while bits >= tobits:
            bits -= tobits
            out.append((acc >> bits) & ((1 << tobits) - 1))
    if pad and bits:
        out.append((acc << (tobits - bits)) & ((1 << tobits) - 1))
    return out


def bech32_encode(hrp, data):
    groups = convert(data, 8, 5, True)
    pm = polymod(hrp_expand(hrp) + groups + [0] * 6) ^ 1
    return hrp + "1" + "".join(CHARSET[g] for g in groups + [(pm >> 5 * (5 - i)) & 31 for i in range(6)])


def bech32_decode(text):
    text = text.lower()
    sep = text.rfind("1")
    groups = [CHARSET.index(c) for c in text[sep + 1:]]
    assert polymod(hrp_expand(text[:sep]) + groups) == 1
    return bytes(convert(groups[:-6], 5, 8, False))


TEST_FILE_KEY = b"YELLOW SUBMARINE"
TEST_IDENTITY = bech32_decode("AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0")
LARGE_FILE_KEY = bytes.fromhex("7aa5bdac0e6afeed3dd0a7eccb42af44")
LARGE_NONCE = bytes.fromhex("c82f71eb82029b77136399e485e879f4")
BASEPOINT = bytes([9]) + bytes(31)


def b64(data):
    return base64.b64encode(data).decode().rstrip("=")


def x25519(scalar, point):
    try:
        return X25519PrivateKey.from_private_bytes(scalar).exchange(X25519PublicKey.from_public_bytes(point))
    except ValueError:  # low-order point: the all-zero secret
        return bytes(32)


def public(scalar):
    return X25519PrivateKey.from_private_bytes(scalar).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def hkdf(ikm, salt, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt or None, info=info).derive(ikm)


class TestFile:
    def __init__(self):
        self.rng = Cipher(algorithms.ChaCha20(b"TEST RANDOMNESS TEST RANDOMNESS!", bytes(16)), None).encryptor()
        self.buf = bytearray()
        self.file_key = TEST_FILE_KEY
        self.payload = bytearray()
        self.counter = 0
        self.expect = "success"
        self.identities, self.passphrases, self.comment = [], [], ""

    def rand(self, n):
        return self.rng.update(bytes(n))

    def line(self, text):
        self.buf += text.encode() + b"\n"

    def args(self, *args):
        self.line(" ".join(("->",) + args))

    def body(self, data):
        while True:
            piece, data = data[:48], data[48:]
            self.line(b64(piece))
            if len(piece) < 48:
                break

    def aead_body(self, key, plaintext):
        self.body(ChaCha20Poly1305(key).encrypt(bytes(12), plaintext, None))

    def x25519(self, identity, record=True):
        if record:
            self.identities.append(bech32_encode("age-secret-key-", identity).upper())
        self.x25519_stanza(public(self.rand(32)), identity)

    def x25519_stanza(self, share, identity):
        self.args("X25519", b64(share))
        key = hkdf(x25519(identity, share), share + public(identity), b"age-encryption.org/v1/X25519")
        self.aead_body(key, self.file_key)

    def scrypt(self, passphrase, work_factor, record=True):
        if record:
            self.passphrases.append(passphrase)
        salt = self.rand(16)
        self.args("scrypt", b64(salt), str(work_factor))
        key = hashlib.scrypt(passphrase.encode(), salt=b"age-encryption.org/v1/scrypt" + salt, n=1 << work_factor,
                             r=8, p=1, dklen=32)
        self.aead_body(key, self.file_key)

    def hmac(self):
        key = hkdf(self.file_key, b"", b"header")
        self.line("--- " + b64(hmac.new(key, bytes(self.buf) + b"---", hashlib.sha256).digest()))

    def nonce(self, nonce):
        self.stream_key = hkdf(self.file_key, nonce, b"payload")
        self.buf += nonce

    def chunk(self, plaintext, final=False):
        self.payload += plaintext
        nonce = self.counter.to_bytes(11, "big") + (b"\x01" if final else b"\x00")
        self.buf += ChaCha20Poly1305(self.stream_key).encrypt(nonce, plaintext, None)
        self.counter += 1

    def simple_payload(self, text):
        self.nonce(self.rand(16))
        self.chunk(text, final=True)

    def write(self, path):
        out = "expect: %s\n" % self.expect
        if self.expect in ("success", "payload failure"):
            out += "payload: %s\n" % hashlib.sha256(self.payload).hexdigest()
        out += "file key: %s\n" % self.file_key.hex()
        out += "".join("identity: %s\n" % i for i in self.identities)
        out += "".join("passphrase: %s\n" % p for p in self.passphrases)
        if self.comment:
            out += "comment: %s\n" % self.comment
        with open(path, "wb") as f:
            f.write(out.encode() + b"\n" + bytes(self.buf))


def vectors():
    f = TestFile()
    f.line("age-encryption.org/v1"); f.x25519(TEST_IDENTITY); f.hmac(); f.simple_payload(b"age")
    yield "x25519", f

    f = TestFile()
    f.line("age-encryption.org/v1"); f.scrypt("password", 10); f.hmac(); f.simple_payload(b"age")
    yield "scrypt", f

    f = TestFile()
    f.line("age-encryption.org/v1"); f.args("grease"); f.body(b""); f.x25519(TEST_IDENTITY)
    f.args("grease"); f.body(b""); f.hmac(); f.simple_payload(b"age")
    yield "x25519_grease", f

    f = TestFile()
    f.line("age-encryption.org/v1"); f.x25519(TEST_IDENTITY)
    f.file_key = bytes(16); f.hmac(); f.file_key = TEST_FILE_KEY
    f.simple_payload(b"age"); f.expect = "HMAC failure"
    yield "hmac_bad", f

    f = TestFile()
    f.line("age-encryption.org/v1")
    f.identities.append(bech32_encode("age-secret-key-", TEST_IDENTITY).upper())
    f.x25519_stanza(bytes.fromhex("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7"), TEST_IDENTITY)
    f.hmac(); f.simple_payload(b"age"); f.expect = "header failure"
    f.comment = "the X25519 share is a low-order point, so the shared secretis the disallowed all-zero value"
    yield "x25519_low_order", f

    f = TestFile()
    f.line("age-encryption.org/v1")
    f.identities.append(bech32_encode("age-secret-key-", f.rand(32)).upper())
    f.x25519(TEST_IDENTITY, record=False); f.scrypt("password", 10); f.hmac(); f.simple_payload(b"age")
    f.expect = "header failure"; f.comment = "scrypt stanzas must be alone in the header"
    yield "scrypt_and_x25519", f

    f = TestFile()
    f.line("age-encryption.org/v1"); f.passphrases.append("password")
    f.args("scrypt", "rF0/NwblUHHTpgQgRpe5CQ", "23"); f.line("qW9eVsT0NVb/Vswtw8kPIxUnaYmm9Px1dYmq2+4+qZA")
    f.hmac(); f.simple_payload(b"age"); f.expect = "header failure"
    f.comment = "work factor is very high, would take a long time to compute"
    yield "scrypt_work_factor_23", f

    f = TestFile()
    f.line("age-encryption.org/v1"); f.x25519(TEST_IDENTITY); f.args("stanza"); f.body(b"A" * 50)
    f.buf = f.buf[:-1] + b"=\n"
    f.hmac(); f.simple_payload(b"age"); f.expect = "header failure"
    yield "stanza_base64_padding", f

    def large(name, build, expect="success", good=None, comment=""):
        f = TestFile()
        f.file_key = LARGE_FILE_KEY
        f.line("age-encryption.org/v1"); f.x25519(TEST_IDENTITY); f.hmac(); f.nonce(LARGE_NONCE)
        build(f)
        if expect != "success":
            f.expect = expect
            f.payload = f.payload[:good]
        f.comment = comment
        return name, f

    yield large("stream_last_chunk_full", lambda f: f.chunk(bytes(65536), final=True))
    yield large("stream_last_chunk_empty", lambda f: (f.chunk(bytes(65536)), f.chunk(b"", final=True)),
                "payload failure", 65536, "final STREAM chunk can't be empty unless whole payload is empty")
    yield large("stream_two_final_chunks", lambda f: (f.chunk(bytes(65536), final=True), f.chunk(b"age", final=True)),
                "payload failure", 65536)
    yield large("stream_trailing_garbage_short",
                lambda f: (f.chunk(bytes(65536), final=True), f.buf.extend(f.rand(12))), "payload failure", 65536)
    yield large("stream_no_final_two_chunks_full", lambda f: (f.chunk(bytes(65536)), f.chunk(b"\x01" * 65536)),
                "payload failure", 65536)
    yield large("stream_three_chunks",
                lambda f: (f.chunk(bytes(65536)), f.chunk(b"\x01" * 65536), f.chunk(b"\x02" * 100, final=True)))


if __name__ == "__main__":
    for name, f in vectors():
        f.write(os.path.join(sys.argv[1], name))
