#!/bin/sh
# Checks a manual page with groff's warnings all on. Any message on standard
# error is a fault: groff's exit status does not count its warnings.
#
#   scripts/check-manual.sh PAGE
page=$1
if ! err=$(groff -k -Tutf8 -man -ww -z "$page" 2>&1 >/dev/null) || [ -n "$err" ]; then
  echo "FAIL: groff on $page:"
  echo "$err"
  exit 1
fi
echo "$page: no warning"
