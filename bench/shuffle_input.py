#!/usr/bin/env python3
"""Writes a copy of an address file with its records shuffled one by one,
always in the same order (a fixed seed), so that almost every record starts
a new stretch of its prefecture.

Usage: shuffle_input.py IN OUT
"""
import random
import sys


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, "rb") as f:
        lines = f.read().split(b"\r\n")[:-1]
    random.Random(19).shuffle(lines)
    with open(dst, "wb") as out:
        out.write(b"".join(l + b"\r\n" for l in lines))


if __name__ == "__main__":
    main()
