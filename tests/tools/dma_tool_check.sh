#!/bin/sh
# Acceptance checks of dma_tool: a few hundred cases hold the rules of the
# DMA descriptor test with the default, an all-DMA and a CR-window parameter
# file, on one card and on three and eight DMA cards; the same seed gives
# byte-identical dumps and DMA logs, another seed a different dump.
set -e
tool="$1"
data="$2"
tmp="${TMPDIR:-/tmp}/dma_tool_check.$$"
trap 'rm -f "$tmp".*' EXIT
for par in default alldma crdma; do
  "$tool" "$data/$par.par" 5eed -n 300 -q >"$tmp.$par" 2>/dev/null || { cat "$tmp.$par"; exit 1; }
  grep -q '^checked 300 cases, 0 failed$' "$tmp.$par" || { echo "$par: summary"; exit 1; }
done
for cards in 0,2,5 0,1,2,3,4,5,6,7; do
  "$tool" "$data/alldma.par" 77 -c $cards -n 100 -q >"$tmp.m" 2>/dev/null || { cat "$tmp.m"; exit 1; }
  grep -q '^checked 100 cases, 0 failed$' "$tmp.m" || { echo "cards $cards: summary"; exit 1; }
done
"$tool" "$data/alldma.par" 1234abcd -c 0,1,2 -n 20 -l "$tmp.la" >"$tmp.a" 2>/dev/null
"$tool" "$data/alldma.par" 1234abcd -c 0,1,2 -n 20 -l "$tmp.lb" >"$tmp.b" 2>/dev/null
cmp "$tmp.a" "$tmp.b"
# The logs stamp lines with the minute they were written; two runs may straddle one.
unstamp() { sed 's/^[0-9][0-9]:[0-9][0-9] //' "$1"; }
unstamp "$tmp.la" >"$tmp.ua"
unstamp "$tmp.lb" >"$tmp.ub"
cmp "$tmp.ua" "$tmp.ub"
[ "$(grep -c '^case ' "$tmp.a")" -eq 20 ] || { echo "expected 20 case lines"; exit 1; }
[ "$(grep -c '^ring ' "$tmp.a")" -gt 20 ] || { echo "too few enabled rings"; exit 1; }
"$tool" "$data/alldma.par" 1234abce -c 0,1,2 -n 20 >"$tmp.c" 2>/dev/null
if cmp -s "$tmp.a" "$tmp.c"; then echo "another seed gave the same dump"; exit 1; fi
# A bad card list is refused.
if "$tool" "$data/default.par" 1 -c 0,9 >/dev/null 2>&1; then echo "card 9 accepted"; exit 1; fi
echo "dma_tool checks passed"
