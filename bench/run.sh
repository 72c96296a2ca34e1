#!/usr/bin/env bash
# The benchmark: pcdconv on the published files against a copy baseline, in
# the same run, and on an input ten times larger; peak memory of both.
#
#   bench/run.sh [DATA_DIR] [PROGRAM]
#
# DATA_DIR holds ken_all.zip and jigyosyo.zip (default ../shared/data);
# PROGRAM defaults to build/pcdconv. Prints its figures; fails only when
# peak memory grows with the input or passes 6 MiB, never on a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "${1:-$here/../../shared/data}" && pwd)
program=$(realpath "${2:-$here/../build/pcdconv}")
runs=${BENCH_RUNS:-30}

if ! command -v hyperfine >/dev/null; then
  apt-get update -qq && apt-get install -y -qq hyperfine
fi
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/copy_baseline" "$here/copy_baseline.c"

mkdir -p "$work/x1/result" "$work/x10/result"
(cd "$work/x1" && cmake -E tar xf "$data/ken_all.zip" && cmake -E tar xf "$data/jigyosyo.zip")
python3 "$here/grow_input.py" "$work/x1/KEN_ALL.CSV" "$work/x10/KEN_ALL.CSV" 10
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/x1/JIGYOSYO.CSV"; done >"$work/x10/JIGYOSYO.CSV"

# Both programs in one hyperfine run per size, so that they meet the same
# machine; the baseline's copies are removed so that they do not count.
for size in x1 x10; do
  (cd "$work/$size" &&
   hyperfine -N -w 3 -r "$runs" --export-json "$work/$size.json" \
     -n baseline "$work/copy_baseline" -n pcdconv "$program" >/dev/null)
  rm -f "$work/$size/result/"*.copy
done

peak() {  # KiB
  (cd "$1" && /usr/bin/time -v "$program" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
}
mem1=$(peak "$work/x1")
mem10=$(peak "$work/x10")

python3 - "$work" "$mem1" "$mem10" "$(du -b "$work/x1/KEN_ALL.CSV" | cut -f1)" <<'PY'
import json, sys
work, mem1, mem10 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def means(size):
    r = {x["command"]: x for x in json.load(open(f"{work}/{size}.json"))["results"]}
    return r["baseline"]["mean"] * 1000, r["pcdconv"]["mean"] * 1000, r["pcdconv"]["stddev"] * 1000
b1, p1, s1 = means("x1")
b10, p10, s10 = means("x10")
print(f"published files: pcdconv {p1:.1f} ms (sd {s1:.1f}), copy baseline {b1:.1f} ms: {p1 / b1:.2f} x the baseline (goal 1.5)")
print(f"ten times larger: pcdconv {p10:.1f} ms (sd {s10:.1f}), copy baseline {b10:.1f} ms: {p10 / b10:.2f} x the baseline; "
      f"{p10 / p1:.2f} x the time of the published files (goal at most 11)")
print(f"peak resident memory: {mem1} KiB on the published files, {mem10} KiB on ten times as much (limit 6144 KiB, growth 256 KiB)")
bad = []
if mem10 > mem1 + 256:
    bad.append("memory grows with the input")
if max(mem1, mem10) > 6144:
    bad.append("memory over 6 MiB")
if bad:
    print("FAIL: " + ", ".join(bad))
    sys.exit(1)
PY
