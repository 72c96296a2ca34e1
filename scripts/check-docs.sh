#!/bin/sh
# Checks that each message the program can print stands in the manual page,
# and in no other documentation file (README.md, doc/*.md), and that the
# tests the README names are the suite's. The manual page is read as groff
# sets it, on lines long enough that nothing is broken or hyphenated; where
# groff is missing, as its source with the escapes and font macros taken out.
#
#   scripts/check-docs.sh SOURCE_DIR
src=${1:-.}
page=$src/doc/pcdconv.1.in
text=$(mktemp) || exit 1
trap 'rm -f "$text"' EXIT
if command -v groff >/dev/null 2>&1; then
  groff -k -man -Tutf8 -P-c -P-b -P-u -rLL=30000n "$page" >"$text" 2>/dev/null || exit 1
else
  # Font macros (.B, .BI, .IB, ...) and the escapes the page uses.
  sed -e '/^\.\\"/d' -e 's/^\.[A-Z][A-Z]* *//' -e 's/\\-/-/g' -e 's/\\e/\\/g' \
      -e 's/\\&//g' -e 's/\\f[BIRP]//g' -e 's/\\(bu//g' -e 's/" "//g' -e 's/"//g' "$page" >"$text"
fi
exec "${PYTHON:-python3}" "$src/scripts/check_docs.py" "$src" "$text"
