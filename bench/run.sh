#!/usr/bin/env bash
# The benchmark: pcdconv on the published files against the floor
# (bench/floor.c: the same system work, no parsing), in one hyperfine call,
# and the same on an address file ten times larger and on a copy of the
# published one with its records shuffled; peak memory of all three.
#
#   bench/run.sh [DATA_DIR] [PROGRAM]
#
# DATA_DIR holds ken_all.zip and jigyosyo.zip (default ../shared/data);
# PROGRAM defaults to build/pcdconv. BENCH_REPEATS (default 5) runs of the
# benchmark, BENCH_RUNS (default 40) runs of each program in each. Prints
# each run's ratio and their median; fails only when peak memory grows with
# the input or passes 6 MiB, never on a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "${1:-$here/../../shared/data}" && pwd)
program=$(realpath "${2:-$here/../build/pcdconv}")
runs=${BENCH_RUNS:-40}
repeats=${BENCH_REPEATS:-5}

if ! command -v hyperfine >/dev/null; then
  apt-get update -qq && apt-get install -y -qq hyperfine
fi
[ -x /usr/bin/time ] || { apt-get update -qq && apt-get install -y -qq time; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/build-floor.sh" "$work/floor"

mkdir -p "$work/x1/result" "$work/x10/result" "$work/xs/result"
(cd "$work/x1" && cmake -E tar xf "$data/ken_all.zip" && cmake -E tar xf "$data/jigyosyo.zip")
python3 "$here/grow_input.py" "$work/x1/KEN_ALL.CSV" "$work/x10/KEN_ALL.CSV" 10
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$work/x1/JIGYOSYO.CSV"; done >"$work/x10/JIGYOSYO.CSV"
python3 "$here/shuffle_input.py" "$work/x1/KEN_ALL.CSV" "$work/xs/KEN_ALL.CSV"
cp "$work/x1/JIGYOSYO.CSV" "$work/xs/"

# The floor's arguments, from a run of the program in the same directory
# (bench/floor_args.py).
floor_args() {
  (cd "$1" && "$program" >"$work/console" && python3 "$here/floor_args.py" "$work/console")
}

# The shuffled file is timed against the grouped one, run for run: the floor
# has one stretch for each file.
for size in x1 x10 xs; do
  [ "$size" = xs ] || args=$(floor_args "$work/$size")
  for r in $(seq "$repeats"); do
    if [ "$size" = xs ]; then
      (cd "$work/xs" && hyperfine -N -w 3 -r "$runs" --export-json "$work/xs-$r.json" -n pcdconv "$program" >/dev/null 2>&1)
    else
      (cd "$work/$size" &&
       hyperfine -N -w 3 -r "$runs" --export-json "$work/$size-$r.json" \
         -n floor "$work/floor $args" -n pcdconv "$program" >/dev/null 2>&1)
    fi
  done
done

# Peak resident memory, KiB: the median of seven runs. One run's figure
# wanders by some 150 KiB either way (where the kernel maps the program's own
# pages), which is no growth with the input.
peak() {
  for _ in 1 2 3 4 5 6 7; do
    (cd "$1" && /usr/bin/time -v "$program" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
  done | sort -n | sed -n 4p
}
mem1=$(peak "$work/x1")
mem10=$(peak "$work/x10")
mems=$(peak "$work/xs")

python3 - "$work" "$repeats" "$mem1" "$mem10" "$mems" <<'PY'
import json, statistics, sys
work, repeats, mem1, mem10, mems = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
def runs(size):
    out = []
    for r in range(1, repeats + 1):
        res = {x["command"]: x for x in json.load(open(f"{work}/{size}-{r}.json"))["results"]}
        out.append((res["floor"]["mean"] * 1000 if "floor" in res else 0, res["pcdconv"]["mean"] * 1000))
    return out
med = {}
for size, label, goal in (("x1", "published files", 1.5), ("x10", "ten times larger", 2.0)):
    rs = runs(size)
    ratios = [p / f for f, p in rs]
    med[size] = statistics.median(p for f, p in rs)
    print(f"{label}: pcdconv / floor {statistics.median(ratios):.2f} (median of {repeats}; goal {goal}); runs: " +
          ", ".join(f"{p:.1f} / {f:.1f} ms = {p / f:.2f}" for f, p in rs))
print(f"ten times the input: {med['x10'] / med['x1']:.2f} times the time (goal at most 11)")
rs, r1 = runs("xs"), runs("x1")
ratios = [s[1] / g[1] for s, g in zip(rs, r1)]
print(f"shuffled address file: {statistics.median(ratios):.2f} times the grouped one's time (median of {repeats}; goal 1.5); runs: " +
      ", ".join(f"{s[1]:.1f} / {g[1]:.1f} ms" for s, g in zip(rs, r1)))
print(f"peak resident memory: {mem1} KiB on the published files, {mem10} KiB on ten times as much, "
      f"{mems} KiB shuffled (limit 6144 KiB, growth 256 KiB)")
bad = []
if mem10 > mem1 + 256:
    bad.append("memory grows with the input")
if max(mem1, mem10, mems) > 6144:
    bad.append("memory over 6 MiB")
if bad:
    print("FAIL: " + ", ".join(bad))
    sys.exit(1)
PY
