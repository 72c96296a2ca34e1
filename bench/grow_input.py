#!/usr/bin/env python3
"""Writes an address file TIMES as large as the one given, each prefecture's
records repeated TIMES over in place, so that they stay grouped.

Usage: grow_input.py IN OUT TIMES
"""
import sys


def main():
    src, dst, times = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(src, "rb") as f:
        lines = f.read().split(b"\r\n")[:-1]
    with open(dst, "wb") as out:
        stretch, name = [], None
        for line in lines + [None]:
            field = line.split(b",")[6] if line is not None else None
            if field != name and stretch:
                out.write(b"".join(l + b"\r\n" for l in stretch) * times)
                stretch = []
            name = field
            if line is not None:
                stretch.append(line)


if __name__ == "__main__":
    main()
