#!/bin/sh
# Acceptance checks of the parameter side, run through parm_tool.
# Usage: parm_tool_check.sh PATH_TO_PARM_TOOL
set -u
TOOL=${1:?path to parm_tool}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
FAILS=0

run() {  # run NAME < commands ; output in $TMP/NAME.out, log in $TMP/NAME.log
  "$TOOL" -l "$TMP/$1.log" > "$TMP/$1.out"
}
has() {  # has FILE LINE
  if ! grep -Fxq -- "$2" "$1"; then
    echo "FAIL: $(basename "$1") lacks: $2"
    FAILS=$((FAILS + 1))
  fi
}
lacks() {
  if grep -Fq -- "$2" "$1"; then
    echo "FAIL: $(basename "$1") has: $2"
    FAILS=$((FAILS + 1))
  fi
}
# Log lines without their "HH:MM " stamp.
unstamp() { sed 's/^[0-9][0-9]:[0-9][0-9] //' "$1"; }

# Independent model of the step x' = x * 0x80000005 + 0x7fffffff (mod 2^32):
# x * 2^31 mod 2^32 is (x & 1) << 31, so no product leaves 64 bits.
step() { echo $(( (($1 * 5) + (($1 & 1) << 31) + 0x7fffffff) & 0xffffffff )); }
hex() { printf '%08x' "$1"; }

# 1. Fan-out of seed 0.
run fan0 <<'CMD'
seed 0
fan
CMD
has "$TMP/fan0.out" "cur 00000000"
has "$TMP/fan0.out" "new 7fffffff"
i=0
while [ $i -lt 18 ]; do
  has "$TMP/fan0.out" "cp$i $(hex $((0x80000000 + 1000 * i)))"
  i=$((i + 1))
done
has "$TMP/fan0.out" "mst 80007d00"

# 2. A second seed against the model.
run fan1 <<'CMD'
seed 12345678
fan
step 0 4
CMD
s=$((0x12345678))
n=$(step $s)
base=$(( (n + 1) & 0xffffffff ))
has "$TMP/fan1.out" "new $(hex $n)"
has "$TMP/fan1.out" "cp0 $(hex $base)"
has "$TMP/fan1.out" "cp17 $(hex $(( (base + 17000) & 0xffffffff )))"
has "$TMP/fan1.out" "mst $(hex $(( (base + 32000) & 0xffffffff )))"
x=0
for w in 7fffffff 7ffffffa ffffffe1 ffffff64; do
  x=$(step $x)
  [ "$(hex $x)" = "$w" ] || { echo "FAIL: model step gives $(hex $x), not $w"; FAILS=$((FAILS + 1)); }
  has "$TMP/fan1.out" "step $w"
done

# 3. hal_md=yes: every cell is the case seed.
run hal <<'CMD'
cells
set hal_md=yes
cells
CMD
has "$TMP/hal.out" "cell5 own"
[ "$(grep -c 'case_seed' "$TMP/hal.out")" -eq 19 ] || { echo "FAIL: hal_md cells"; FAILS=$((FAILS + 1)); }

# 4. Keyword lines: stored values or refusals.
run kw <<'CMD'
set cnd_tm=t1440
get cnd_tm
get cnd_tm_val
set cmb_no=50257
get cmb_no
set cmb_no=20
get cmb_no
set dmaduh=1234
get dmaduh
set dmasiz=4096m
get dmasiz_byte
set foobar=1
set dmadsz=4-1k,8
get dmadsz_cnt
set sm_ins=yes
CMD
has "$TMP/kw.out" "cnd_tm 5"
has "$TMP/kw.out" "cnd_tm_val 86400"
has "$TMP/kw.out" "cmb_no 500"
has "$TMP/kw.out" "cmb_no 20"
has "$TMP/kw.out" "dmaduh 305397760"
has "$TMP/kw.out" "dmasiz_byte 16384"
has "$TMP/kw.out" "dmadsz_cnt 2"
unstamp "$TMP/kw.log" > "$TMP/kw.txt"
has "$TMP/kw.txt" "CND_TM=T1440"
has "$TMP/kw.txt" "FOOBAR=1"
has "$TMP/kw.txt" "E ILLEGAL PARAMETER."
has "$TMP/kw.txt" "E CANNOT SET SM_INS=YES BECAUSE RCM_MD=YES"
[ "$(grep -c 'E ILLEGAL PARAMETER.' "$TMP/kw.txt")" -eq 3 ] || { echo "FAIL: refusal count"; FAILS=$((FAILS + 1)); }

# 5. par_ap=no restores the defaults.
run parap <<'CMD'
set cmb_no=100
set ldstsa=7
set par_ap=no
get cmb_no
get par_ap
insgp
CMD
has "$TMP/parap.out" "cmb_no 500"
has "$TMP/parap.out" "par_ap 2"
has "$TMP/parap.out" "insgp0 1 1 1 1 1 1 1 1 1 0 1 0 0"

# 6. Same seed and parameters give identical draws; another seed differs.
draw() {
  run "$1" <<CMD
set par_ap=ran
set flt_md=rand
seed $2
rand
CMD
}
draw ra 5eed5eed
draw rb 5eed5eed
draw rc 00000001
cmp -s "$TMP/ra.out" "$TMP/rb.out" || { echo "FAIL: same seed, different draws"; FAILS=$((FAILS + 1)); }
cmp -s "$TMP/ra.out" "$TMP/rc.out" && { echo "FAIL: other seed, same draws"; FAILS=$((FAILS + 1)); }

# 7. Selection: selop0=lds/add leaves core 0 only lds and add in their
#    groups, apart from the set-up instructions of other groups' lists.
run sel <<'CMD'
set selop0=lds/add
test
weights 0
weights 1
added 0
CMD
has "$TMP/sel.out" "err 00 00 00 00 00 00 00 00"
has "$TMP/sel.out" "w0 01 lds g1 1"
has "$TMP/sel.out" "w0 48 add g2 1"
lacks "$TMP/sel.out" "w0 02 ldu"
lacks "$TMP/sel.out" "w0 49 mpy"
has "$TMP/sel.out" "w1 02 ldu g1 1"
for op in $(grep '^w0 ' "$TMP/sel.out" | awk '$4 == "g1" || $4 == "g2" { print $3 }'); do
  case $op in
    lds|add) ;;
    *) grep '^added' "$TMP/sel.out" | grep -qw "$op" || { echo "FAIL: $op weighted on core 0"; FAILS=$((FAILS + 1)); } ;;
  esac
done

# 8. A suppression's implied list.
run sup <<'CMD'
set supopa=lea
test
implied 0
implied 7
CMD
want="implied lcr atmam lpm tscr scr bc bcs fidcr bsic vgt vgtu vgtl vsc vscu vscl vsumx vsums vfsum dlds dldu dldl monc"
[ "$(grep -c -Fx "$want" "$TMP/sup.out")" -eq 2 ] || { echo "FAIL: implied list"; cat "$TMP/sup.out"; FAILS=$((FAILS + 1)); }

# 9. Environment overrides.
WQ_CMB_NO=300 WQ_DAT_SZ=16KB run envr <<'CMD'
env
get cmb_no
get dat_sz
CMD
has "$TMP/envr.out" "cmb_no 300"
has "$TMP/envr.out" "dat_sz 16"
grep -q 'MODIFIED PARAMETER LIST(BY ENVIRONMENT VARIABLES)' "$TMP/envr.log" || { echo "FAIL: env header"; FAILS=$((FAILS + 1)); }

# 10. The parameter file reader and the report.
DATA=$(dirname "$0")/../generator/data
run rd <<CMD
read $DATA/read/example.par
mass
report 0
CMD
has "$TMP/rd.out" "read 1"
has "$TMP/rd.out" "mass_num 2 weight_total 4 user_inst_v 1"
has "$TMP/rd.out" "  48000102000000ff"
has "$TMP/rd.log" "    48000102000000FF"
has "$TMP/rd.log" "  CND_TM = C10         CMB_NO = 1000        RAN_IN = 0BADCAFE"
grep -q '^[0-9][0-9]:[0-9][0-9] E' "$TMP/rd.log" && { echo "FAIL: error line reading the example"; FAILS=$((FAILS + 1)); }

# 11. A missing parameter file ends the program with status 1 and the error line.
printf 'read %s\nget cmb_no\n' "$TMP/missing.par" | "$TOOL" -l "$TMP/miss.log" > "$TMP/miss.out"
rc=$?
[ $rc -eq 1 ] || { echo "FAIL: missing file gives status $rc"; FAILS=$((FAILS + 1)); }
has "$TMP/miss.log" "@@@ ERROR No such file or directory: $TMP/missing.par parm_read:parm_read(159) @@@"
lacks "$TMP/miss.out" "cmb_no"

if [ $FAILS -ne 0 ]; then
  echo "$FAILS check(s) failed"
  exit 1
fi
echo "all parm_tool checks passed"
