#!/bin/sh
# Acceptance checks of gen_tool: the same parameter file and seed give
# byte-identical output; the counts line agrees with the words printed; bad
# seeds, cores and cards are refused.
set -e
tool="$1"
data="$2"
tmp="${TMPDIR:-/tmp}/gen_tool_check.$$"
trap 'rm -f "$tmp".*' EXIT
"$tool" "$data/fixps.par" 5eed >"$tmp.a" 2>/dev/null
"$tool" "$data/fixps.par" 5eed >"$tmp.b" 2>/dev/null
cmp "$tmp.a" "$tmp.b"
words=$(grep -c '^word ' "$tmp.a")
[ "$words" -eq 500 ] || { echo "expected 500 words, got $words"; exit 1; }
grep -q '^check_inst_cnt 503 InstNum 503 ' "$tmp.a" || { echo "counts line"; exit 1; }
"$tool" "$data/fixps.par" 5eef >"$tmp.c" 2>/dev/null
if cmp -s "$tmp.a" "$tmp.c"; then echo "another seed gave the same program"; exit 1; fi
"$tool" "$data/blocks.par" 77 -q >"$tmp.d" 2>/dev/null
grep -q '^check_inst_cnt ' "$tmp.d"
# Seeds above 32 bits and cores or cards that are not plain numbers are
# refused, not cut.
refused() {
  st=0
  "$tool" "$@" >"$tmp.r" 2>"$tmp.e" || st=$?
  [ "$st" -eq 2 ] || { echo "status $st for: $*"; exit 1; }
  [ -s "$tmp.r" ] && { echo "output for refused: $*"; exit 1; }
  grep -q '^usage: ' "$tmp.e" || { echo "no usage line for: $*"; exit 1; }
}
refused "$data/fixps.par" 100005eed
refused "$data/fixps.par" ffffffff0
refused "$data/fixps.par" -1
refused "$data/fixps.par" +5eed
refused "$data/fixps.par" 0x5eed
refused "$data/fixps.par" ""
refused "$data/fixps.par" 5eed -c abc
refused "$data/fixps.par" 5eed -c 1x
refused "$data/fixps.par" 5eed -c ""
refused "$data/fixps.par" 5eed -c 18
refused "$data/fixps.par" 5eed -c -1
refused "$data/fixps.par" 5eed -k 8
refused "$data/fixps.par" 5eed -k seven
"$tool" "$data/fixps.par" ffffffff -q >"$tmp.f" 2>/dev/null
grep -q '^seed ffffffff core 0 card 0 ' "$tmp.f" || { echo "largest seed"; exit 1; }
"$tool" "$data/fixps.par" 0005eed >"$tmp.g" 2>/dev/null
cmp "$tmp.a" "$tmp.g" || { echo "leading zeros of the seed"; exit 1; }
echo "gen_tool checks passed"
