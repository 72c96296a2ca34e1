#!/usr/bin/env bash
# Runs pcdconv on the sample that the project ships, in a scratch directory,
# and shows what it printed and wrote (turned into UTF-8 for the terminal
# when iconv is there; the files themselves are Shift-JIS).
#
#   scripts/run-sample.sh [PROGRAM]     (default build/pcdconv)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/pcdconv}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
show() { if command -v iconv >/dev/null; then iconv -f CP932 -t UTF-8; else cat; fi; }

cp "$here/../sample/KEN_ALL.CSV" "$here/../sample/JIGYOSYO.CSV" "$work/"
mkdir "$work/result"
cd "$work"
echo "== pcdconv in $work"
status=0
"$program" >stdout || status=$?
show <stdout
echo "== exit status $status"
echo "== result/"
ls -l result
for f in result/hokkaido.pcd result/tokyo.pcd result/jigyosyo.pcd; do
  echo "== $f"
  show <"$f"
done
exit "$status"
