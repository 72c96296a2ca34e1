#!/usr/bin/env bash
# The count of instructions: one run of pcdconv on the published files under
# callgrind, compared with the figure kept in bench/instructions.tsv for the
# marking variant that ran. Unlike the benchmark's times, the count is the
# same from one run to the next, so it can fail on a small change. The
# SHA-256 of the outputs (its portable variant: valgrind offers no SHA
# instructions) is counted apart, as the inclusive count of its functions,
# whose names begin with sha256_rounds: it is several times the rest of the
# run, and a 2% rule on the sum would let the rest grow by a tenth unseen.
#
#   bench/count-instructions.sh [--update] [PROGRAM [DATA_DIR]]
#
# PROGRAM defaults to build/pcdconv; DATA_DIR holds ken_all.zip and
# jigyosyo.zip (default ../shared/data). The run starts as a monthly run
# does, with the outputs of an earlier run in result/: the program runs once
# natively, then once under valgrind. Fails when the count differs from the
# kept figure by more than 2% either way (the count without the hash, and
# the hash's own count, each against its own figure), or when the compiler
# or the C library is not the one the figure was recorded with. --update
# writes the two counts, with the compiler, the C library and the date, as
# the figures for the variant that ran, and the variant's count by function
# in bench/functions.tsv; a failure prints the functions whose counts moved
# most against those, so that an inlining change elsewhere shows as one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
update=
if [ "${1:-}" = --update ]; then update=1; shift; fi
given=${1:-build/pcdconv}
program=$(realpath "$given")
data=$(cd "${2:-$here/../../shared/data}" && pwd)
figures=$here/instructions.tsv
functions=$here/functions.tsv
limit=2  # percent, either way
start="earlier outputs laid"

command -v valgrind >/dev/null || { echo "FAIL: valgrind is needed (apt-get install valgrind)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run/result"
(cd "$work/run" && cmake -E tar xf "$data/ken_all.zip" && cmake -E tar xf "$data/jigyosyo.zip")
(cd "$work/run" && "$program" >/dev/null) || { echo "FAIL: the first run, to lay the earlier outputs, failed"; exit 1; }
(cd "$work/run" && env -i PATH=/usr/bin:/bin valgrind -v --tool=callgrind --dump-instr=yes --compress-pos=no --compress-strings=no \
   --log-file="$work/valgrind.log" --callgrind-out-file="$work/callgrind.out" "$program" >/dev/null) ||
  { echo "FAIL: the run under valgrind failed; its log:"; cat "$work/valgrind.log"; exit 1; }

count=$(sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p' "$work/valgrind.log")
[ -n "$count" ] || { echo "FAIL: no count in valgrind's log"; cat "$work/valgrind.log"; exit 1; }

# The processor valgrind shows the program, e.g.
# "Arch and hwcaps: AMD64, LittleEndian, amd64-cx16-...-avx2-bmi-...".
# The program takes AVX2 when the processor has AVX2, PCLMUL, BMI and BMI2;
# valgrind's "bmi" stands for both BMI sets, and its AVX2 processor has
# PCLMUL. SSE2 is part of every x86-64 processor.
hwcaps=$(sed -n 's/^--[0-9]*-- Arch and hwcaps: //p' "$work/valgrind.log")
case "$hwcaps" in
  AMD64,*-avx2-*bmi*) offered=avx2 ;;
  AMD64,*) offered=sse2 ;;
  *) offered=portable ;;
esac
# The variant that ran, from the instructions of the program's own code that
# ran: AVX2 ones (on %ymm registers) only the AVX2 marking has; SSE2's byte
# masks (pmovmskb) only a build with SSE2 code. A build with
# -DPCDCONV_NO_AVX2 runs SSE2 where AVX2 is offered; one with
# -DPCDCONV_NO_SIMD runs the portable marking everywhere.
ran=$(awk -v ob="ob=$program" '
  FNR == NR { if (/^ob=/) mine = ($0 == ob); else if (mine && /^0x[0-9a-f]+ /) ran[substr($1, 3)] = 1; next }
  /^ *[0-9a-f]+:\t/ { a = $1; sub(":", "", a); if (a in ran) { if (/%ymm/) avx2 = 1; else if (/pmovmskb/) sse2 = 1 } }
  END { print avx2 ? "avx2" : sse2 ? "sse2" : "portable" }' \
  "$work/callgrind.out" <(objdump -d --no-show-raw-insn "$program"))
[ "$ran" = "$offered" ] || echo "the processor offers $offered; this build ran $ran"

comment=$(readelf -p .comment "$program" 2>/dev/null || true)
if v=$(grep -o 'clang version [0-9.]*' <<<"$comment" | head -1) && [ -n "$v" ]; then
  compiler="clang ${v##* }"
elif v=$(grep -o 'GCC: (.*) [0-9.]*' <<<"$comment" | tail -1) && [ -n "$v" ]; then
  compiler="GCC ${v##* }"
else
  compiler=unknown
fi
libc=$(getconf GNU_LIBC_VERSION 2>/dev/null || echo unknown)

# The hash's own count: the inclusive counts of its functions.
hash=$(callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.out" 2>/dev/null | awk '
  /file:function$/ { on = 1; next }
  on && /sha256_rounds/ && match($0, /^ *[0-9,]+ /) { n = substr($0, 1, RLENGTH); gsub(/[ ,]/, "", n); sum += n }
  END { print sum + 0 }')
without=$((count - hash))

echo "instructions: $without without the hash, $hash of the hash, $count in all ($ran marking; $compiler, $libc; $start)"

# The count of each function (its own instructions, not those of what it
# calls) of 1000 or more, named without the object, the source file and
# the compiler's clone suffixes, which change from one build to the next.
callgrind_annotate --inclusive=no --threshold=100 "$work/callgrind.out" 2>/dev/null | awk -v OFS='\t' '
  /file:function$/ { on = 1; next }
  on && match($0, /^ *[0-9,]+ /) {
    n = substr($0, 1, RLENGTH); gsub(/[ ,]/, "", n)
    f = $0; sub(/^ *[0-9,]+ +\( *[0-9.]+%\) +/, "", f)
    sub(/ \[[^][]*\]$/, "", f)
    gsub(/ \[clone [^]]*\]/, "", f)
    if (f ~ /^\?\?\?:/) f = substr(f, 5); else if (f ~ /^[^ ]*\/[^ :]*:/) sub(/^[^ :]*:/, "", f)
    if (n + 0 >= 1000) count[f] += n
  }
  END { for (f in count) print count[f], f }' | sort -t$'\t' -k1,1nr -k2 >"$work/functions"

if [ -n "$update" ]; then
  today=$(date -u +%F)
  {
    printf 'variant\tinstructions\thash\tcompiler\tc_library\tstart\tdate\n'
    [ -f "$figures" ] && awk -F'\t' -v v="$ran" 'NR > 1 && $1 != v' "$figures"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$ran" "$without" "$hash" "$compiler" "$libc" "$start" "$today"
  } >"$work/figures"
  { head -1 "$work/figures"; tail -n +2 "$work/figures" | sort; } >"$figures"
  {
    printf 'variant\tinstructions\tfunction\n'
    [ -f "$functions" ] && awk -F'\t' -v v="$ran" 'NR > 1 && $1 != v' "$functions"
    awk -v OFS='\t' -v v="$ran" -F'\t' '{ print v, $1, $2 }' "$work/functions"
  } >"$work/by_function"
  { head -1 "$work/by_function"; tail -n +2 "$work/by_function" | sort -t$'\t' -k1,1 -k2,2nr -k3; } >"$functions"
  echo "recorded as the $ran figure in bench/instructions.tsv, by function in bench/functions.tsv"
  exit 0
fi

how="to update: bench/count-instructions.sh --update $given, in the same commit as the change (a rise with its reason and its size in the commit message)"
# Where the count moved: the functions whose counts moved most, against the
# kept ones. A function taken out of line, or inlined, shows as itself and
# its caller. Printed on a failure, and whenever the count moved by more
# than where_from percent, which an inlining change alone may do.
where_from=0.5
where() {
  if awk -F'\t' -v v="$ran" 'NR > 1 && $1 == v { found = 1 } END { exit !found }' "$functions" 2>/dev/null; then
    echo "the functions that moved most (this count, the kept one, the difference):"
    awk -F'\t' -v v="$ran" '
      FNR == NR { if (FNR > 1 && $1 == v) kept[$3] = $2; next }
      { now[$2] = $1 }
      END {
        for (f in kept) if (!(f in now)) now[f] = 0
        for (f in now) { k = (f in kept) ? kept[f] : 0; d = now[f] - k; printf "%d\t%d\t%d\t%s\n", (d < 0 ? -d : d), now[f], k, f }
      }' "$functions" "$work/functions" | sort -t$'\t' -k1,1nr | head -8 |
      awk -F'\t' '{ f = length($4) > 150 ? substr($4, 1, 147) "..." : $4; printf "  %11d %11d %+11d  %s\n", $2, $3, $2 - $3, f }'
  else
    echo "no $ran counts by function in bench/functions.tsv to say where the count moved"
  fi
}

kept=$(awk -F'\t' -v v="$ran" 'NR > 1 && $1 == v' "$figures" 2>/dev/null || true)
[ -n "$kept" ] || { echo "FAIL: no $ran figure in bench/instructions.tsv; $how"; exit 1; }
IFS=$'\t' read -r _ kept_count kept_hash kept_compiler kept_libc kept_start kept_date <<<"$kept"
percent=$(awk -v c="$without" -v k="$kept_count" 'BEGIN { printf "%+.2f", (c - k) * 100 / k }')
hash_percent=$(awk -v c="$hash" -v k="$kept_hash" 'BEGIN { printf "%+.2f", k ? (c - k) * 100 / k : (c ? 100 : 0) }')
echo "kept: $kept_count without the hash, difference $percent%; $kept_hash of the hash, difference $hash_percent%" \
     "($kept_compiler, $kept_libc; $kept_start; $kept_date; limit $limit% either way)"
bad=0
if [ "$compiler" != "$kept_compiler" ] || [ "$libc" != "$kept_libc" ]; then
  echo "FAIL: the figure was recorded with $kept_compiler and $kept_libc, this program with $compiler and $libc:" \
       "the counts cannot be compared; record the figures again on this machine (each variant's build, with --update)"
  bad=1
fi
if awk -v p="$percent" -v l="$limit" 'BEGIN { exit !(p > l || p < -l) }'; then
  echo "FAIL: the count without the hash differs from the kept figure by more than $limit%; $how"
  bad=1
fi
if awk -v p="$hash_percent" -v l="$limit" 'BEGIN { exit !(p > l || p < -l) }'; then
  echo "FAIL: the hash's count differs from the kept figure by more than $limit%; $how"
  bad=1
fi
if [ $bad = 1 ] || awk -v p="$percent" -v l="$where_from" 'BEGIN { exit !(p > l || p < -l) }'; then where; fi
exit $bad
