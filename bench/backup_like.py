#!/usr/bin/env python3
"""Writes a file that looks like a database backup, for the benchmarks.

A backup is 8 KiB pages: most hold rows of text and numbers (names, amounts,
dates, codes), a fair share are zero-filled (allocated, never written), and
some are random (compressed or encrypted columns, index noise). A sparse file
of zeros measures nothing a customer sends; random bytes alone make every
compressor and every check look worse than it is. The mix is seeded, so every
run of the same size writes the same bytes.

Usage: backup_like.py PATH MiB
"""
import random
import struct
import sys

PAGE = 8192
NAMES = ["Jansen", "de Vries", "van den Berg", "Bakker", "Visser", "Smit", "Meijer", "de Boer", "Mulder",
         "de Groot", "Bos", "Vos", "Peters", "Hendriks", "van Leeuwen", "Dekker", "Brouwer", "de Wit"]
PLACES = ["Amsterdam", "Rotterdam", "Utrecht", "Eindhoven", "Groningen", "Tilburg", "Almere", "Breda", "Nijmegen"]
ITEMS = ["Factuur", "Creditnota", "Order", "Offerte", "Betaling", "Pakbon", "Retour", "Memoriaal"]


def text_page(rng, number):
    # A page header (its number and a checksum-like word), then rows until full.
    out = bytearray(struct.pack("<IIHH", number, rng.getrandbits(32), 0x0101, 0))
    out += bytes(80)
    while True:
        row = "%08d|%s|%s|%s %d|%d-%02d-%02d|%d.%02d|%s\n" % (
            rng.randrange(10**8), rng.choice(ITEMS), rng.choice(NAMES), rng.choice(PLACES),
            rng.randrange(1, 400), rng.randrange(2015, 2027), rng.randrange(1, 13), rng.randrange(1, 29),
            rng.randrange(100000), rng.randrange(100), "BTW21" if rng.random() < 0.7 else "BTW9")
        encoded = row.encode("ascii")
        if len(out) + len(encoded) > PAGE:
            break
        out += encoded
    out += bytes(PAGE - len(out))
    return bytes(out)


def main():
    path, mib = sys.argv[1], int(sys.argv[2])
    rng = random.Random(1899)
    # Text pages are drawn from a pool with a fresh header each: rows repeat
    # across a backup, but never as whole identical pages.
    pool = [text_page(rng, n) for n in range(512)]
    zero = bytes(PAGE)
    pages = mib * 1024 * 1024 // PAGE
    with open(path, "wb") as f:
        for n in range(pages):
            kind = rng.random()
            if kind < 0.65:
                page = pool[rng.randrange(len(pool))]
                f.write(struct.pack("<II", n, rng.getrandbits(32)) + page[8:])
            elif kind < 0.90:
                f.write(zero)
            else:
                f.write(rng.randbytes(PAGE))


if __name__ == "__main__":
    main()
