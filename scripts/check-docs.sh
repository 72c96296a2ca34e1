#!/bin/sh
# Checks that each message the program can print stands in the manual page,
# and in no other documentation file (README.md, doc/*.md), and that the
# tests the README names are the suite's (scripts/check_docs.py says how).
# The manual page is read as groff sets it, on lines long enough that
# nothing is broken or hyphenated; where groff is missing, from its source
# with the macros and escapes taken out.
#
#   scripts/check-docs.sh SOURCE_DIR
src=${1:-.}
py=${PYTHON:-python3}
if ! command -v groff >/dev/null 2>&1; then
  exec "$py" "$src/scripts/check_docs.py" "$src" --roff
fi
text=$(mktemp) || exit 1
trap 'rm -f "$text"' EXIT
groff -k -man -Tutf8 -P-c -P-b -P-u -rLL=30000n "$src/doc/pcdconv.1.in" >"$text" || exit 1
"$py" "$src/scripts/check_docs.py" "$src" "$text"
