#!/bin/sh
# Acceptance checks of layout_tool: 500 cases from one seed hold the layout
# rules with the default, the sm_ins and the agn_ap parameters; the same
# seed gives byte-identical layouts, another seed a different one; a card
# too small for the test space ends with status 1 and a message.
set -e
tool="$1"
data="$2"
tmp="${TMPDIR:-/tmp}/layout_tool_check.$$"
trap 'rm -f "$tmp".*' EXIT
for par in default sm_ins agn_ap; do
  "$tool" "$data/$par.par" 5eed -n 500 -q >"$tmp.$par" 2>/dev/null || { cat "$tmp.$par"; exit 1; }
  grep -q '^checked 500 cases, 0 failed$' "$tmp.$par" || { echo "$par: summary"; exit 1; }
done
"$tool" "$data/default.par" 1234abcd -n 20 >"$tmp.a" 2>/dev/null
"$tool" "$data/default.par" 1234abcd -n 20 >"$tmp.b" 2>/dev/null
cmp "$tmp.a" "$tmp.b"
[ "$(grep -c '^case ' "$tmp.a")" -eq 20 ] || { echo "expected 20 case lines"; exit 1; }
"$tool" "$data/default.par" 1234abce -n 20 >"$tmp.c" 2>/dev/null
if cmp -s "$tmp.a" "$tmp.c"; then echo "another seed gave the same layout"; exit 1; fi
# sm_ins: one slot takes areas; agn_ap: the top lies in [256 MiB, 512 MiB).
"$tool" "$data/sm_ins.par" 77 -n 3 >"$tmp.s" 2>/dev/null
[ "$(grep '^area ' "$tmp.s" | grep -vc '^area 0 ')" -eq 0 ] || { echo "sm_ins: areas of other slots"; exit 1; }
"$tool" "$data/agn_ap.par" 77 -n 3 >"$tmp.g" 2>/dev/null
grep '^case ' "$tmp.g" | grep -qv ' top 000000001' && { echo "agn_ap: top outside"; exit 1; }
# rmm_sz 0 leaves no memory: a clear line and status 1, no hang.
printf 'agn_ap=1\nrmm_sz=0\nend\n' >"$tmp.z.par"
if "$tool" "$tmp.z.par" 1 -q >"$tmp.z" 2>"$tmp.ze"; then echo "no-memory layout succeeded"; exit 1; fi
grep -q 'no free memory' "$tmp.ze" || { echo "no-memory message"; cat "$tmp.ze"; exit 1; }
echo "layout_tool checks passed"
