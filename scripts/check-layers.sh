#!/usr/bin/env bash
# Checks the include graph of the program's rooms: each room includes only
# the rooms below it, and only os/ knows which system it runs on.
#
#   scripts/check-layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
# What each room may include, besides itself.
declare -A may=(
  [driver]="convert run"
  [convert]="run records text"
  [run]="records text os"
  [records]="text"
  [text]="os"
  [os]=""
)
bad=0
for room in "${!may[@]}"; do
  for f in "$room"/*; do
    while IFS= read -r used; do
      [ "$used" = "$room" ] && continue
      if [[ " ${may[$room]} " != *" $used "* ]]; then
        echo "FAIL: $f includes $used/, which $room/ may not use"
        bad=1
      fi
    done < <(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$f")
    # A path that climbs out of the room hides where it goes.
    if grep -n '^#include "\.\./' "$f"; then
      echo "FAIL: $f includes by a relative path out of its room"
      bad=1
    fi
  done
done
# Within run/, the pieces of a replace, each of which includes only those
# before it: the record's text, the moves of names, the next run's recovery,
# the pass itself. No circle between them.
pieces=(pass_record name_moves recovery publish)
for ((i = 0; i < ${#pieces[@]}; i++)); do
  for ((j = i; j < ${#pieces[@]}; j++)); do
    [ $i = $j ] && continue
    for f in "run/${pieces[i]}.h" "run/${pieces[i]}.cpp"; do
      if grep -n "^#include \"${pieces[j]}.h\"" "$f"; then
        echo "FAIL: $f includes ${pieces[j]}.h, which comes after it in the order of a replace's pieces"
        bad=1
      fi
    done
  done
done
# Which system it runs on is os/'s to know, and to answer as a question of
# its own (os::ids_have_inodes): no room above asks for the system by its
# macro, calls it or includes its headers, nor reads a property of its
# files as its name (an inode number of 0: Windows).
platform='\b(_WIN32|_WIN64|__linux__|__gnu_linux__|__APPLE__|__MACH__|__unix__|__unix|__FreeBSD__|__NetBSD__|__OpenBSD__|__CYGWIN__|__MINGW32__|__MINGW64__|O_BINARY|GetLastError|HANDLE|WINAPI)\b'
platform+='|#include <(unistd|fcntl|io|windows|dirent|direct|process|sys/[a-z_]+)\.h>'
platform+='|(\b|_)ino\b *(!=|==|>) *0\b|\b0 *(!=|==|<) *[a-z_.>-]*ino\b|![a-z_.>-]*ino\b'
if grep -rnE "$platform" driver convert run records text; then
  echo "FAIL: a room other than os/ asks which system it runs on"
  bad=1
fi
[ $bad = 0 ] && echo "layers: every include goes down"
exit $bad
