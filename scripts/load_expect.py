#!/usr/bin/env python3
"""The rows that the manual's loads must leave in the database, worked out
from the inputs alone, decoded by Python's cp932 codec.

  scripts/load_expect.py WORKDIR OUTDIR

WORKDIR holds KEN_ALL.CSV and JIGYOSYO.CSV as unpacked. Writes
OUTDIR/address, OUTDIR/office and OUTDIR/zipmap: one row a line, columns
joined by TAB, in UTF-8, sorted by their bytes (as LC_ALL=C sort sorts),
and prints the count of each and a few of the rows.
"""
import sys

from check_published import PREFECTURES, prefix_value, records


def text(b):
    return b.decode("cp932")


def main():
    work, out = sys.argv[1], sys.argv[2]
    by_name = {name.encode("cp932"): (i, roman) for i, (name, roman) in enumerate(PREFECTURES)}
    # Address rows: old code (without its padding), postal code, prefecture, city, town.
    ken = [f for f in records(f"{work}/KEN_ALL.CSV")]
    address = [[text(f[1]).rstrip(" "), text(f[2]), text(f[6]), text(f[7]), text(f[8])] for f in ken]
    # Office rows: old code, postal code, name, the four parts of the address in one.
    office = [[text(f[8]).rstrip(" "), text(f[7]), text(f[2]), text(f[3] + f[4] + f[5] + f[6])]
              for f in records(f"{work}/JIGYOSYO.CSV")]
    # Index rows: each prefix of an old code once, with the first prefecture in table order holding it.
    first = {}
    for f in sorted(ken, key=lambda f: by_name[f[6]][0]):
        first.setdefault(prefix_value(f[1]), by_name[f[6]][1])
    zipmap = [[f"-{-n:03d}" if n < 0 else f"{n:03d}", f"pn_{roman}"] for n, roman in first.items()]
    for name, rows in (("address", address), ("office", office), ("zipmap", zipmap)):
        lines = sorted(("\t".join(r) + "\n").encode("utf-8") for r in rows)
        with open(f"{out}/{name}", "wb") as f:
            f.write(b"".join(lines))
        print(f"{name}: {len(rows)} rows")
    for r in (address[0], address[len(address) // 2], address[-1], office[0], office[-1]):
        print("  e.g. " + " | ".join(r))
    return 0


if __name__ == "__main__":
    sys.exit(main())
