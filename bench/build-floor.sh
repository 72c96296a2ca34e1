#!/usr/bin/env bash
# Builds the benchmark's floor (bench/floor.c) into OUTPUT, with the digest
# that the program takes of each output as it writes it (bench/floor_sum.cpp
# over text/file_sum.h and text/sha256.cpp), optimized as the program is and
# with the C++ runtime linked in, as the program has it.
#
#   bench/build-floor.sh OUTPUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
objects=$(mktemp -d)
trap 'rm -rf "$objects"' EXIT
cc -O2 -c -o "$objects/floor.o" "$here/floor.c"
c++ -O3 -std=c++20 -I"$top" -o "$1" "$objects/floor.o" "$here/floor_sum.cpp" "$top/text/file_sum.cpp" \
    "$top/text/sha256.cpp" "$top/os/os_cpu.cpp" -static-libstdc++ -static-libgcc
