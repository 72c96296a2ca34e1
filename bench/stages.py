#!/usr/bin/env python3
"""The profile by stage of a run: callgrind's counts by source file and
function (callgrind_annotate's output, from a build with -g) summed by the
stage each source file is and the step each function runs, in millions.

    callgrind_annotate --auto=no --threshold=100 callgrind.out | bench/stages.py

The marking serves steps 1 and 2 in one function: it is shared between
them by the bytes of their inputs (ken_all.csv, Jigyosyo.csv), given as
KEN_BYTES and OFFICE_BYTES (default: the published files')."""
import os, re, sys

# A part of the source file's path -> stage, the first that matches.
STAGES = [
    ("csv_marks.cpp", "marking (LF, separators, stops, Ctrl-Z)"),
    ("intrin.h", "marking (LF, separators, stops, Ctrl-Z)"),
    ("text_reader.h", "the walk and each line's end"),
    ("line_marks.h", "the walk and each line's end"),
    ("csv_split.h", "the split"),
    ("record_fault.h", "the split"),
    ("ken_tbl.h", "the prefecture"),
    ("out_set.h", "the writer's line end and room"),
    ("text_writer.h", "the writer's line end and room"),
    ("prefix_index.cpp", "the prefix and its key, its line and the console"),
    ("steps.h", "the prefix and its key, its line and the console"),
    ("", "fields, their checks and copies, the two codes"),
]
STEPS = [("ken_run", "step 1"), ("jigyosyo_run", "step 2"), ("make_prefix_index", "step 3"),
         ("mark_kind)0", "step 3"), ("mark_kind)1", "marking")]

ken = int(os.environ.get("KEN_BYTES", 12371402))
office = int(os.environ.get("OFFICE_BYTES", 3120561))
table = {}
for line in sys.stdin:
    m = re.match(r"^\s*([\d,]+)\s+(?:\([\d.% ]+\)\s+)?(\S[^:]*):(.*)$", line)
    if not m:
        continue
    n, path, fn = int(m.group(1).replace(",", "")), m.group(2), m.group(3)
    step = next((s for key, s in STEPS if key in fn), None)
    if step is None:
        continue
    stage = next(s for key, s in STAGES if key in path)
    shares = {"step 1": ken / (ken + office), "step 2": office / (ken + office)} if step == "marking" else {step: 1}
    for s, share in shares.items():
        table.setdefault(stage, {}).setdefault(s, 0)
        table[stage][s] += n * share
print("| stage | step 1 | step 2 | step 3 |\n|---|---|---|---|")
for stage in dict.fromkeys(s for _, s in STAGES):  # each once, in order
    if stage in table:
        row = table[stage]
        print("| %s | %s |" % (stage, " | ".join("%.1f M" % (row[s] / 1e6) if row.get(s, 0) >= 5e4 else ""
                                               for s in ("step 1", "step 2", "step 3"))))
print("| in all (the hash is in none of the steps' functions) | %s |" % " | ".join(
    "%.1f M" % (sum(r.get(s, 0) for r in table.values()) / 1e6)
    for s in ("step 1", "step 2", "step 3")))
