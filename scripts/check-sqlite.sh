#!/usr/bin/env bash
# Loads what pcdconv writes from the published files into SQLite, as a
# postal-code database would, and queries it: every record is there, a
# handful of postal codes from across the country give the right address,
# and the index maps every prefix to the right prefecture. The expected
# values come from the unpacked inputs, by Python, at test time.
#
#   scripts/check-sqlite.sh ZIP_DIR [PROGRAM]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
zips=$(cd "$1" && pwd)
program=$(realpath "${2:-$here/../build/pcdconv}")
# .ci/run installs sqlite3; a check script installs nothing.
command -v sqlite3 >/dev/null || { echo "FAIL: sqlite3 is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zips/ken_all.zip"
cmake -E tar xf "$zips/jigyosyo.zip"
mkdir result
"$program" >/dev/null

# The table order and the expectations, from the inputs and our own list.
python3 - "$here" <<'PY' >expect.txt
import sys
sys.path.insert(0, sys.argv[1])
from check_published import PREFECTURES, records
with open("pref.tsv", "w") as f:
    for i, (_, roman) in enumerate(PREFECTURES):
        f.write(f"{i}\t{roman}.pcd\tpn_{roman}\n")
ken = list(records("KEN_ALL.CSV"))
offices = list(records("JIGYOSYO.CSV"))
print(f"rows {len(ken)} {len(offices)}")
# 0600000 and the first postal code of prefectures from north to south.
firsts = {}
for f in ken:
    firsts.setdefault(f[6], f[2])
names = [n.encode("cp932") for n, _ in PREFECTURES]
codes = [b"0600000"] + [firsts[names[i]] for i in (1, 12, 15, 22, 26, 33, 39, 46)]
for code in codes:
    rows = [f for f in ken if f[2] == code]
    print("zip " + code.decode() + " " + ";".join("|".join(x.hex().upper() for x in (f[6], f[7], f[8])) for f in rows))
PY

{
  echo "CREATE TABLE pref(row INTEGER, file TEXT, db TEXT);"
  echo "CREATE TABLE ken(row INTEGER, old TEXT, zip TEXT, ken TEXT, city TEXT, town TEXT);"
  echo "CREATE TABLE part(old TEXT, zip TEXT, ken TEXT, city TEXT, town TEXT);"
  echo "CREATE TABLE office(old TEXT, zip TEXT, name TEXT, address TEXT);"
  echo "CREATE TABLE zipmap(prefix TEXT, db TEXT);"
  echo ".mode ascii"
  echo ".separator \"\\t\" \"\\n\""
  echo ".import pref.tsv pref"
  while IFS=$'\t' read -r row file db; do
    tr -d '\r' <"result/$file" >"$file.lf"
    echo "DELETE FROM part;"
    echo ".import $file.lf part"
    echo "INSERT INTO ken SELECT $row, * FROM part;"
  done <pref.tsv
  tr -d '\r' <result/jigyosyo.pcd >jigyosyo.lf
  tr -d '\r' <result/zipmap.pcd >zipmap.lf
  echo ".import jigyosyo.lf office"
  echo ".import zipmap.lf zipmap"
} >load.sql
# .import only warns about a row with more or fewer columns than its table
# and goes on: any word from the load is a failure.
if ! sqlite3 -bail db.sqlite <load.sql 2>load.err || [ -s load.err ]; then
  echo "FAIL: the outputs do not load as their tables' columns:"
  head -n 5 load.err
  exit 1
fi

q() { sqlite3 -batch -noheader db.sqlite "$1"; }
failed=0
check() {  # what, got, want
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: got '$2', want '$3'"; failed=1; fi
}

read -r _ want_ken want_office < <(grep '^rows ' expect.txt)
check "address rows" "$(q 'SELECT count(*) FROM ken')" "$want_ken"
check "office rows" "$(q 'SELECT count(*) FROM office')" "$want_office"
while read -r _ code want; do
  got=$(q "SELECT group_concat(hex(ken) || '|' || hex(city) || '|' || hex(town), ';') FROM
           (SELECT ken, city, town FROM ken WHERE zip = '$code' ORDER BY rowid)")
  check "postal code $code" "$got" "$want"
done < <(grep '^zip ' expect.txt)

check "every prefix is in the index, with the first prefecture that holds it" "$(q "
  SELECT count(*) FROM (SELECT substr(old, 1, 3) AS prefix, min(row) AS row FROM ken GROUP BY prefix) k
  JOIN pref ON pref.row = k.row LEFT JOIN zipmap z ON z.prefix = k.prefix
  WHERE z.db IS NULL OR z.db != pref.db")" 0
check "the index holds nothing else, each prefix once" "$(q "SELECT count(*), count(DISTINCT prefix) FROM zipmap")" \
  "$(q "SELECT count(DISTINCT substr(old, 1, 3)), count(DISTINCT substr(old, 1, 3)) FROM ken")"
exit "$failed"
