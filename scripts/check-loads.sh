#!/usr/bin/env bash
# Runs the manual page's recipes (EXAMPLES) as they stand on the page, on a
# run of pcdconv on DIR: the loads into a real SQLite and a real PostgreSQL,
# each under the loader's lock, the network file system's lock and the cron
# job. Every row loaded is compared with the rows worked out from the
# inputs by Python (scripts/load_expect.py); a load of files that are not
# one run's must load nothing, and one beside files that SHA256SUMS does
# not list must load only the listed ones. The PostgreSQL server is made here, in a
# temporary directory, run by an unprivileged user (nobody, when this runs
# as root) with its socket there and no network, and stopped on any exit.
#
#   scripts/check-loads.sh DIR [PROGRAM]
#
# DIR holds ken_all.zip and jigyosyo.zip, or KEN_ALL.CSV and JIGYOSYO.CSV
# (sample/); PROGRAM defaults to build/pcdconv. PG_BIN names the server's
# programs (by default Debian's /usr/lib/postgresql/15/bin).
set -euo pipefail
. "$(dirname "$0")/lay-inputs.sh"
here=$(cd "$(dirname "$0")" && pwd)
zips=$(cd "$1" && pwd)
program=$(realpath "${2:-$here/../build/pcdconv}")
pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
# .ci/run installs them; a check script installs nothing.
for tool in sqlite3 psql "$pg_bin/initdb" "$pg_bin/pg_ctl" groff iconv flock sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
failed=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failed=1; }
now() { date +%s.%N; }
took() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f} s')" "$1" "$(now)"; }

work=$(mktemp -d)
chmod 755 "$work"  # the server's user reaches its directory inside
pg=$work/pg
as_server=()
[ "$(id -u)" -eq 0 ] && as_server=(runuser -u nobody --)
stop_server() {
  if [ -f "$pg/data/postmaster.pid" ]; then
    "${as_server[@]}" "$pg_bin/pg_ctl" -D "$pg/data" -m immediate -w stop >/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT TERM HUP
cd "$work"
lay_inputs "$zips"
mkdir recipes expect
python3 "$here/manual_recipes.py" "$here/../doc/pcdconv.1.in" recipes >/dev/null
cp recipes/load-sqlite.sh recipes/load-postgresql.sh .
python3 "$here/load_expect.py" . expect
status=0
"$program" >stdout 2>stderr || status=$?
[ "$status" -eq 0 ] && [ ! -s stderr ] || { echo "FAIL: pcdconv: exit status $status"; cat stderr; exit 1; }

# Each recipe is run by sh as the page gives it; what it prints and its exit status are kept.
recipe() {  # NAME [DIR]: runs it in DIR (here by default)
  status=0
  (cd "${2:-.}" && sh -c "$(cat "$work/recipes/$1")") >said 2>&1 || status=$?
}
same_rows() {  # WHAT TABLE FILE: the rows dumped in FILE, sorted by their bytes, must be TABLE's expected ones
  LC_ALL=C sort "$3" >"$3.sorted"
  if cmp -s "$3.sorted" "expect/$2"; then
    ok "$1 $2: $(wc -l <"$3") rows, as in the inputs"
  else
    fail "$1 $2: $(wc -l <"$3") rows, $(wc -l <"expect/$2") expected; first differences:"
    diff "$3.sorted" "expect/$2" | head -n 6 || true
  fi
}

# SQLite.
start=$(now)
recipe run-sqlite
[ "$status" -eq 0 ] && [ ! -s said ] && ok "SQLite: loaded in $(took "$start"), saying nothing" ||
  { fail "SQLite: the load ended with status $status:"; cat said; }
sqlite_dump() {
  for t in address office zipmap; do sqlite3 -batch -noheader -separator $'\t' postal.db "SELECT * FROM $t" >"sqlite.$t" || true; done
}
sqlite_dump
for t in address office zipmap; do same_rows SQLite "$t" "sqlite.$t"; done

# PostgreSQL, in a cluster of its own.
mkdir "$pg"
[ ${#as_server[@]} -eq 0 ] || chown nobody "$pg"
"${as_server[@]}" "$pg_bin/initdb" -D "$pg/data" -E UTF8 --locale=C -A trust -U loader >"$pg/initdb.log" ||
  { cat "$pg/initdb.log"; exit 1; }
"${as_server[@]}" "$pg_bin/pg_ctl" -D "$pg/data" -l "$pg/log" -w \
  -o "-k $pg -c listen_addresses= -c fsync=off" start >/dev/null || { cat "$pg/log"; exit 1; }
export PGHOST=$pg PGUSER=loader PGDATABASE=postgres
psql -X -q -c 'CREATE DATABASE postal'
start=$(now)
recipe run-postgresql
[ "$status" -eq 0 ] && [ ! -s said ] && ok "PostgreSQL: loaded in $(took "$start"), saying nothing" ||
  { fail "PostgreSQL: the load ended with status $status:"; cat said; }
pg_dump_rows() {
  for t in address office zipmap; do psql -X -A -t -F $'\t' -d postal -c "SELECT * FROM $t" >"pg.$t" || true; done
}
pg_dump_rows
for t in address office zipmap; do same_rows PostgreSQL "$t" "pg.$t"; done

# Files that are not one run's set (an office file of another run, here) load nothing, and the
# tables keep what they had; loaded again, the tables hold each row once.
cp result/jigyosyo.pcd jigyosyo.pcd.kept
printf '0600\t0600000\tX\tY\r\n' >>result/jigyosyo.pcd
for db in sqlite postgresql; do
  recipe "run-$db"
  if [ "$status" -ne 0 ] && grep -q 'jigyosyo.pcd: FAILED' said; then ok "$db: files of two runs: nothing loaded"
  else fail "$db: files of two runs: status $status:"; cat said; fi
done
sqlite_dump && pg_dump_rows
for t in address office zipmap; do
  same_rows "SQLite, after the refused load:" "$t" "sqlite.$t"
  same_rows "PostgreSQL, after the refused load:" "$t" "pg.$t"
done
cp jigyosyo.pcd.kept result/jigyosyo.pcd
# Loaded again, into the tables the first loads made, each says nothing (no notice that a table is
# there already).
for db in sqlite postgresql; do
  recipe "run-$db"
  [ "$status" -eq 0 ] && [ ! -s said ] && ok "$db: loaded again, saying nothing" ||
    { fail "$db: loaded again: status $status, saying:"; cat said; }
done
sqlite_dump && pg_dump_rows
for t in address office zipmap; do
  same_rows "SQLite, loaded again:" "$t" "sqlite.$t"
  same_rows "PostgreSQL, loaded again:" "$t" "pg.$t"
done

# Files in result that SHA256SUMS does not list (a copy made by hand, with a space in its name, and
# a file of rows of its own) are not loaded: the tables hold the inputs' rows and no others.
cp result/tokyo.pcd "result/tokyo (copy).pcd"
printf '100  \t1000000\tX\tY\tZ\r\n' >result/zz.pcd
for db in sqlite postgresql; do
  recipe "run-$db"
  [ "$status" -eq 0 ] && [ ! -s said ] || { fail "$db: beside files not listed: status $status, saying:"; cat said; }
done
sqlite_dump && pg_dump_rows
for t in address office zipmap; do
  same_rows "SQLite, beside files SHA256SUMS does not list:" "$t" "sqlite.$t"
  same_rows "PostgreSQL, beside files SHA256SUMS does not list:" "$t" "pg.$t"
done
rm "result/tokyo (copy).pcd" result/zz.pcd

# A temporary directory whose path has a space in it.
mkdir "tmp dir"
for db in sqlite postgresql; do
  TMPDIR="$work/tmp dir" recipe "run-$db"
  [ "$status" -eq 0 ] && [ ! -s said ] || { fail "$db: TMPDIR with a space: status $status, saying:"; cat said; }
done
[ -z "$(ls "tmp dir")" ] || fail "TMPDIR with a space: the loads left $(ls "tmp dir")"
sqlite_dump && pg_dump_rows
for t in address office zipmap; do
  same_rows "SQLite, TMPDIR with a space:" "$t" "sqlite.$t"
  same_rows "PostgreSQL, TMPDIR with a space:" "$t" "pg.$t"
done

# SQLite: a load while another connection holds the database's write lock (a second load, say)
# waits for it instead of failing with "database is locked".
python3 -c 'import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
print("held", flush=True)
time.sleep(2)
db.execute("COMMIT")' postal.db >held &
holder=$!
for _ in $(seq 100); do [ -s held ] && break; sleep 0.1; done
start=$(now)
recipe run-sqlite
wait "$holder" || fail "SQLite: the holder of the write lock failed"
if [ -s held ] && [ "$status" -eq 0 ] && [ ! -s said ]; then
  ok "SQLite: a load waits for another's write lock ($(took "$start")), saying nothing"
else
  fail "SQLite: a load while another holds the write lock: status $status, saying:"; cat said
fi
sqlite_dump
for t in address office zipmap; do same_rows "SQLite, after the wait:" "$t" "sqlite.$t"; done

# The lock: held shared for the whole load (a run's exclusive lock is refused meanwhile), and,
# where there is no result, no file made in its place.
mkdir -p lock/result lock/none
echo 'flock -n -x result/ true && exit 1; exit 0' >lock/load-sqlite.sh
recipe run-sqlite lock
[ "$status" -eq 0 ] && ok "the loader's lock on result/ holds a run off" || fail "the loader's lock on result/: status $status"
recipe run-sqlite lock/none
[ "$status" -ne 0 ] && [ ! -e lock/none/result ] && ok "the loader's lock fails where there is no result/, making nothing" ||
  fail "the loader's lock where there is no result/: status $status, $(ls lock/none)"
# On a network file system: the same for the record lock on result/.pcdconv.lock.
echo 'python3 -c "import fcntl, os, sys
fd = os.open(\"result/.pcdconv.lock\", os.O_RDWR)
try: fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError: sys.exit(0)
sys.exit(1)"' >lock/load-sqlite.sh
recipe lock-network lock
[ "$status" -ne 0 ] && [ ! -e lock/result/.pcdconv.lock ] &&
  ok "the record lock fails where there is no lock file, making none" || fail "the record lock without a lock file: status $status"
touch lock/result/.pcdconv.lock  # as a run on a network file system leaves it
recipe lock-network lock
[ "$status" -eq 0 ] && ok "the loader's record lock on result/.pcdconv.lock holds a run off" ||
  { fail "the record lock: status $status"; cat said; }

# The cron job's command, in this directory with the program on its PATH: silent when all goes
# well; after a warning (an empty input) it loads nothing and says so; what it mails on a failure
# ends with the exit status.
sed -n '2s/^\([^ ]* *\)\{5\}//p' recipes/crontab | sed "s|cd /srv/postal|cd $work|" >recipes/cron-command
mkdir cron-failing cron-failing/result
sed "s|cd $work|cd $work/cron-failing|" recipes/cron-command >recipes/cron-failing
cp recipes/monthly.sh .
cp load-sqlite.sh monthly.sh cron-failing/
rm postal.db
start=$(now)
status=0
PATH=$(dirname "$program"):$PATH sh -c "$(cat recipes/cron-command)" >said 2>&1 || status=$?
if [ "$status" -eq 0 ] && [ ! -s said ] && cmp -s pcdconv.log stdout; then
  ok "cron: converted and loaded in $(took "$start"), mailing nothing; the log is the run's standard output"
else
  fail "cron: status $status, mailing:"; cat said
fi
sqlite_dump
same_rows "cron's SQLite" address sqlite.address
for input in JIGYOSYO.CSV KEN_ALL.CSV; do  # as unpacked; the program finds them in any letter case
  mv "$input" "$input.kept"
  : >"$input"
  status=0
  PATH=$(dirname "$program"):$PATH sh -c "$(cat recipes/cron-command)" >said 2>&1 || status=$?
  if [ "$status" -eq 0 ] && grep -q '^pcdconv: .*: is empty: ' said && grep -qi 'nothing loaded\|not loaded' said; then
    ok "cron, $input empty: mails $(grep -c '' said) lines: $(head -1 said) / $(tail -1 said)"
  else
    fail "cron, $input empty: status $status, mailing:"; cat said
  fi
  sqlite_dump
  for t in address office zipmap; do same_rows "cron's SQLite, $input empty:" "$t" "sqlite.$t"; done
  mv "$input.kept" "$input"
done
status=0
PATH=$(dirname "$program"):$PATH sh -c "$(cat recipes/cron-failing)" >said 2>&1 || status=$?
if [ "$status" -eq 0 ] && [ "$(wc -l <said)" -eq 2 ] && head -1 said | grep -q '^pcdconv: ' &&
   [ "$(tail -1 said)" = "exit status 1" ]; then
  ok "cron, without inputs: mails $(head -1 said)"
else
  fail "cron, without inputs: status $status, mailing:"; cat said
fi

[ "$failed" -eq 0 ] && echo "the manual's recipes: all checks passed"
exit "$failed"
