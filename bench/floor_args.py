#!/usr/bin/env python3
"""The floor's arguments, from what a run of the program printed (CONSOLE) in
the directory it ran in (the current one): the bytes it printed and wrote, the
prefecture files in the order it wrote them (its "file=NAME" lines) and in the
order it read them back ("file=result/NAME").

    floor_args.py CONSOLE
"""
import os
import sys

lines = open(sys.argv[1], "rb").read().decode("latin-1").splitlines()
step1 = [l[5:] for l in lines if l.startswith("file=") and "/" not in l]
step3 = [l[5:].split("/")[-1] for l in lines if l.startswith("file=") and "/" in l]
size = lambda n: os.path.getsize("result/" + n)
print(os.path.getsize(sys.argv[1]), size("jigyosyo.pcd"), size("zipmap.pcd"),
      *[f"{n}={size(n)}" for n in step1], "/", *step3)
