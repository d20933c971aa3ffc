#!/bin/sh
# Acceptance checks of gen_tool: the same parameter file and seed give
# byte-identical output; the counts line agrees with the words printed.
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
echo "gen_tool checks passed"
