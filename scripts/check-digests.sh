#!/usr/bin/env bash
# Runs pcdconv on the published postal-code files (or the project's sample)
# and checks the SHA-256 digest that it takes of each output as it writes
# it against sha256sum's of the file it leaves in result/. The digests are
# those of the records of the replaces, which the fault injector's trace
# catches as they are written (a run that ends well removes them); every
# output must have one, and only one.
#
#   scripts/check-digests.sh DIR PROGRAM INJECTOR
#
# DIR holds ken_all.zip and jigyosyo.zip, or KEN_ALL.CSV and JIGYOSYO.CSV
# as they unpack; INJECTOR is the fault injector built with the program
# (build/tests/pcdconv_inject.so), which only a program built for this
# Linux machine can load. PYTHON names the Python 3 to use (python3 by
# default).
set -euo pipefail
. "$(dirname "$0")/lay-inputs.sh"
zips=$(cd "$1" && pwd)
program=$(realpath "$2")
injector=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
lay_inputs "$zips"
status=0
PCDCONV_INJECT_TRACE="$work/trace" LD_PRELOAD="$injector" "$program" >stdout 2>stderr || status=$?
if [ "$status" -ne 0 ] || [ -s stderr ]; then
  echo "FAIL: exit status $status"; cat stderr; exit 1
fi

# The records' lines as sha256sum's list: "DIGEST  result/NAME".
"${PYTHON:-python3}" - "$work/trace" >sums <<'PY'
import re, sys

def unescape(path):
    return re.sub(r"%([0-9A-F]{2})", lambda m: chr(int(m[1], 16)), path)

records = {}  # path: {offset: bytes}
for line in open(sys.argv[1], encoding="ascii"):
    f = line.split()
    if f[0] == "write" and f[4] != "-" and unescape(f[5]).endswith(".pass"):
        records.setdefault(f[5], {})[int(f[2])] = bytes.fromhex(f[4])
if not records:
    sys.exit("FAIL: no record of a replace was written")
for path, writes in records.items():
    text = b"".join(writes[at] for at in sorted(writes)).decode("ascii")
    lines = text.split("\n")
    if lines[0] != "pcdconv pass 2 inode swap" or lines[-2:] != ["end", ""]:
        sys.exit(f"FAIL: {unescape(path)} is not a whole record:\n{text}")
    for l in lines[1:-2]:
        f = l.split("\t")
        print(f"{f[5]}  result/{f[0]}")
PY

bad=0
listed=$(cut -d' ' -f3 sums | sort)
there=$(cd result && find . -mindepth 1 | sed 's|^\./|result/|' | sort)
if [ "$listed" != "$there" ]; then
  echo "FAIL: the records' files are not the outputs:"
  diff <(echo "$listed") <(echo "$there") || true
  bad=1
fi
if ! sha256sum --check --strict --quiet sums; then
  echo "FAIL: a digest that the program took as it wrote is not sha256sum's of the file"
  bad=1
fi
[ $bad = 0 ] && echo "digests: the program's SHA-256 of each of its $(wc -l <sums) outputs is sha256sum's"
exit $bad
