#!/usr/bin/env bash
# Runs pcdconv on the published postal-code files and checks every byte it
# writes and prints against what an independent script works out from them.
#
#   scripts/check-published.sh DIR [PROGRAM]
#
# DIR holds ken_all.zip and jigyosyo.zip, or KEN_ALL.CSV and JIGYOSYO.CSV
# as they unpack (the project's sample is checked so); PROGRAM defaults to
# build/pcdconv. Set PCDCONV_RUNNER to run it through an emulator (wine) and
# PCDCONV_TARGET=windows to expect the Windows console; PYTHON names the
# Python 3 to use (python3 by default).
set -euo pipefail
. "$(dirname "$0")/lay-inputs.sh"
here=$(cd "$(dirname "$0")" && pwd)
zips=$(cd "$1" && pwd)
shift
program=$(realpath "${1:-$here/../build/pcdconv}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
lay_inputs "$zips"
status=0
${PCDCONV_RUNNER:-} "$program" >stdout 2>stderr || status=$?
if [ "$status" -ne 0 ] || [ -s stderr ]; then
  echo "FAIL: exit status $status"; cat stderr; exit 1
fi
flags=()
[ "${PCDCONV_TARGET:-}" = windows ] && flags+=(--windows)
"${PYTHON:-python3}" "$here/check_published.py" "$work" "$work/stdout" "${flags[@]}"
