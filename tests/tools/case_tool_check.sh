#!/bin/sh
# Acceptance checks of the developer tool: a clean case compares good, each
# perturbation gives its verdict, bad arguments are refused.
tool="$1"
fail=0
# Groups whose programs run on the harness layout (see case_run.h).
G="ldstva=0 gtscva=0 lshmsa=0"
check() {
  want="$1"; shift
  out=$("$tool" "$@" 2>/dev/null | grep "^case")
  case "$out" in
    *"$want"*) ;;
    *) echo "case_tool $*: expected '$want', got: $out"; fail=1 ;;
  esac
}
check "chk G cores GGG ref_monc 3 unexpected 0" -s 11 -c 3 cmb_no=200 $G
check "chk B cores GBG" -s 11 -c 3 -p reg -k 1 cmb_no=200 $G
check "chk B cores BBB" -s 11 -c 3 -p ring -k 2 cmb_no=200 $G
check "chk B cores GGB" -s 11 -c 3 -p mem -k 2 cmb_no=200 $G
check "chk B cores BGG" -s 11 -c 3 -p exs -k 0 cmb_no=200 $G
# The implementation side on simulated cards: both transfer paths, two cards,
# a hung core.
check "card 0 run 1 chk G cores GGG ref_monc 3 unexpected 0" -s 11 -c 3 -d 1 cmb_no=200 $G
check "card 1 run 1 chk G cores GGG ref_monc 3 unexpected 0" -s 11 -c 3 -d 2 -m 0 cmb_no=200 $G
check "card 0 run 0 chk B cores GBG" -s 11 -c 3 -d 1 -w 300 -f hang:card=0,core=1 cmb_no=200 $G
# Own-layout cases on two cards through the windows, one after the other:
# every card of every case good, each card with its own line.
good="run 1 chk G cores GGGGGGGGGGGGGGGGGG ref_monc 18 unexpected 0"
out=$("$tool" -r -d 2 -m 0 -s 2 -n 2 2>/dev/null | grep "^case")
n=$(printf '%s\n' "$out" | grep -c "^case 0000000[23] card [01] $good\$")
[ "$n" = 4 ] || { echo "case_tool -r -d 2 -m 0 -s 2 -n 2: $n of 4 card lines good: $out"; fail=1; }
# A differing entry is listed under the card whose compare found it.
out=$("$tool" -s 11 -c 3 -d 2 -m 0 -f flip:card=1,space=2,addr=0x101540,bit=0 cmb_no=200 $G 2>/dev/null)
printf '%s\n' "$out" | grep -A1 "^case 00000011 card 1 " | grep -q "Flg_tbl 081 N" ||
  { echo "card 1's differing entry not listed under card 1: $out"; fail=1; }
if "$tool" -d 3 >/dev/null 2>&1; then echo "3 cards accepted"; fail=1; fi
if "$tool" -d 1 -p reg >/dev/null 2>&1; then echo "a perturbation on cards accepted"; fail=1; fi
if "$tool" -c 0 >/dev/null 2>&1; then echo "0 cores accepted"; fail=1; fi
if "$tool" -p nonsense >/dev/null 2>&1; then echo "bad perturbation accepted"; fail=1; fi
exit $fail
