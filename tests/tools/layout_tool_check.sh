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
# Initial data: the same seed gives the same digest and the same dump, another
# seed another digest; the dump and the register dump are complete.
"$tool" "$data/default.par" 5eed -n 2 -q -d -r >"$tmp.d1" 2>/dev/null
"$tool" "$data/default.par" 5eed -n 2 -q -d -r >"$tmp.d2" 2>/dev/null
cmp "$tmp.d1" "$tmp.d2"
[ "$(grep -c '^init ' "$tmp.d1")" -eq 2 ] || { echo "expected 2 init lines"; exit 1; }
"$tool" "$data/default.par" 5eef -n 2 -q -i >"$tmp.d3" 2>/dev/null
[ "$(grep '^init ' "$tmp.d1")" != "$(grep '^init ' "$tmp.d3")" ] || { echo "another seed gave the same initial data"; exit 1; }
[ "$(grep -c '^_PRINT_ SR\[0[0-6][0-9]\] = 0x' "$tmp.d1")" -eq 128 ] || { echo "dump: SR lines"; exit 1; }
[ "$(grep -c '^_PRINT_ core_id=0 user_reg->SR\[' "$tmp.d1")" -eq 128 ] || { echo "register dump: SR lines"; exit 1; }
grep -q '^_PRINT_ Advf_save_adrs\[ 0\].data_save_adrs ' "$tmp.d1" || { echo "dump: result addresses"; exit 1; }
# What the register dump shows is what the layout dump shows (SR05 of slot 0).
sr5=$(grep -m1 '^_PRINT_ SR\[005\]' "$tmp.d1" | sed 's/.*= 0x\([0-9a-f]*\) 0x\([0-9a-f]*\) .*/\1\2/')
grep -m1 'user_reg->SR\[05\]' "$tmp.d1" | grep -q "0x$sr5 " || { echo "register dump differs from the image"; exit 1; }
echo "layout_tool checks passed"
