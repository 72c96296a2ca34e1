#!/usr/bin/env bash
# Whether the floor (bench/floor.c) still makes the program's system calls:
# both run under strace in one directory that holds the published files and
# an earlier run's outputs, as a monthly run finds it, and their calls are
# compared in order with their flags, modes, descriptors and results. Reads
# and writes are compared by count only (the floor paces its outputs by the
# input's size, not by its lines), and calls for memory (mmap, brk and the
# like) are left out. The floor's one call of its own, the fstat of each
# input that it paces by, is taken out before the comparison.
#
#   bench/same-calls.sh [DATA_DIR] [PROGRAM]
#
# DATA_DIR holds ken_all.zip and jigyosyo.zip (default ../shared/data);
# PROGRAM defaults to build/pcdconv. Prints the calls that differ and fails
# when any do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "${1:-$here/../../shared/data}" && pwd)
program=$(realpath "${2:-$here/../build/pcdconv}")

command -v strace >/dev/null || { echo "FAIL: strace is needed (.ci/run installs it)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/build-floor.sh" "$work/floor"
mkdir -p "$work/run/result"
cd "$work/run"
cmake -E tar xf "$data/ken_all.zip" && cmake -E tar xf "$data/jigyosyo.zip"
"$program" >"$work/console"
args=$(python3 "$here/floor_args.py" "$work/console")
strace -f -o "$work/program.trace" "$program" >/dev/null
# shellcheck disable=SC2086  # the arguments are words
strace -f -o "$work/floor.trace" "$work/floor" $args >/dev/null

python3 - "$work/program.trace" "$work/floor.trace" <<'PY'
import difflib, re, sys

memory = {"mmap", "munmap", "mprotect", "brk", "getrandom", "exit_group"}

def calls(path, is_floor):
    seq, counts, inputs, started = [], {"read": 0, "write": 0}, set(), False
    for line in open(path, encoding="latin-1"):
        line = re.sub(r"^\d+ +", "", line.rstrip("\n"))
        started = started or line.startswith("fcntl(0, F_GETFD)")
        m = re.match(r"(\w+)\((.*)\)\s+= (.*)$", line)
        if not started or not m or m[1] in memory:
            continue
        name, args, ret = m[1], m[2], m[3].split(" (")[0]
        if name in counts:
            counts[name] += 1
            continue
        if name == "openat" and args.startswith("AT_FDCWD") and args.endswith(", O_RDONLY") and ret.isdigit():
            inputs.add(ret)
        if name == "close":
            inputs.discard(args)
        if is_floor and name == "newfstatat" and args.split(",")[0] in inputs:
            inputs.discard(args.split(",")[0])  # the floor's fstat of an input
            continue
        args = re.sub(r"\.pcdconv-\d+-", ".pcdconv-P-", args)
        args = re.sub(r"\{st_mode=([A-Z_]+)[^}]*\}", r"{\1}", args)
        args = re.sub(r"\{f_type=[^}]*\}", "{...}", args)
        args = re.sub(r"0x[0-9a-f]+", "X", args)
        seq.append(f"{name}({args}) = {'P' if name == 'getpid' else ret}")
    return seq, counts

prog, prog_counts = calls(sys.argv[1], False)
floor, floor_counts = calls(sys.argv[2], True)
diff = [l for l in difflib.unified_diff(prog, floor, "program", "floor", n=1, lineterm="")]
for name in ("read", "write"):
    if prog_counts[name] != floor_counts[name]:
        diff.append(f"{name}: the program {prog_counts[name]}, the floor {floor_counts[name]}")
if diff:
    print("FAIL: the floor's system calls are not the program's:")
    print("\n".join(diff[:60]))
    sys.exit(1)
print(f"the floor makes the program's {len(prog)} calls in its order, "
      f"and {prog_counts['read']} reads and {prog_counts['write']} writes as it does")
PY
