#!/bin/sh
# Whole runs of the driver on simulated cards: good runs on one and two cards,
# every injected card fault, the stop after the first bad case, an endless run
# stopped through the interrupt file, and the command-line errors.
#   wqdrv_check.sh WQDRV HARNESS [PART]
# PART "paths" (default) checks what a run does whatever the verdicts of its
# clean cases; "verdicts" checks that clean cases come out OK (and what
# follows from that: GOOD cards, the card without a fault GOOD, the analysis).
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
drv=$(abs "$1")
harness=$(abs "$2")
part=${3:-paths}
fail=0
tmp=$(mktemp -d /tmp/wqdrvchk.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
state=$tmp/state
result=$state/var/opt/oxb/kx3/qf/wq/result
status_dir=$state/var/opt/oxb/kx3/pvq/qf
export KX_STATE_ROOT=$state
export WQ_ShDate=T
# A card run is polled every half millisecond for up to 2 seconds, so the
# hang fault times out quickly and a loaded machine still finishes clean runs.
export WQ_force_FPGA_wait=4000 WQ_usleep_mode=500
unset KXSIM_FAULT KXSIM_CARDS WQ_mode WQ_debug_catalog
cd "$tmp" || exit 1

fresh() {
  rm -rf "$state"
  mkdir -p "$status_dir" "$state/var/opt/oxb/kx3/qf/wq/int" "$result"
}
bad() { echo "FAIL: $*"; fail=1; }
# want_count FILE PATTERN N WHAT
want_count() {
  n=$(grep -c -- "$2" "$1" 2>/dev/null)
  [ "$n" = "$3" ] || bad "$4: $n lines '$2' in $(basename "$1"), expected $3"
}
want_line() { grep -q -- "$2" "$1" 2>/dev/null || bad "$3: no '$2' in $(basename "$1")"; }
# Last two lines of a status file: the final state and the end time.
want_end_state() {
  f=$status_dir/qf_status.kx$1
  st=$(grep '^STATE=' "$f" 2>/dev/null)
  [ "$st" = "STATE=$2" ] || bad "$3: kx$1 $st, expected STATE=$2"
  tail -n 1 "$f" | grep -q '^EN_TIME=' || bad "$3: kx$1 status file does not end with EN_TIME"
}

# Short programs without DMA test, one parameter a line.
P='cmb_no=60
dat_sz=1kb
dmatst=no
ldstva=0
gtscva=0
lshmsa=0'
printf 'cnd_tm=c3\n%s\nend\n' "$P" > three.par
printf 'cnd_tm=c1\n%s\nexc_al=incr\nend\n' "$P" > one.par
printf 'cnd_tm=c3\n%s\ncom_er=no\nend\n' "$P" > first_ng.par
printf 'cnd_tm=endl\n%s\nend\n' "$P" > endless.par

verdicts() { [ "$part" = verdicts ]; }
paths() { [ "$part" = paths ]; }

# ---- good runs: the program itself on one card, the harness on two -----------
# Three cases, each with its result line, the totals and the closing line, a
# status file ending with its end time; in the verdicts part all OK and GOOD.
good_run() {
  what=$1 prog=$2 cards=$3
  fresh
  WQ_mode=1 "$prog" -f three.par -n "$cards" -h > out.txt 2>&1
  rc=$?
  log=$result/three.T.kx$cards.log
  [ $rc = 0 ] || bad "$what: exit status $rc"
  if paths; then
    want_count "$log" '^<RESULT: \(OK\|NG\)>$' 3 "$what"
    want_line "$log" 'TOTAL DMA DESCRIPTOR COUNT = [0-9]' "$what"
    want_line "$log" 'TOTAL DMA LENGTH (BYTE)    = [0-9]' "$what"
    want_line "$log" 'WQ LOG END\.$' "$what"
    for c in $(echo "$cards" | tr , ' '); do
      tail -n 1 "$status_dir/qf_status.kx$c" | grep -q '^EN_TIME=' || bad "$what: kx$c without EN_TIME"
    done
  else
    want_count "$log" '^<RESULT: OK>$' 3 "$what"
    want_count "$log" '^<RESULT: NG>$' 0 "$what"
    for c in $(echo "$cards" | tr , ' '); do want_end_state "$c" GOOD "$what"; done
  fi
}
good_run "one card" "$drv" 0
good_run "two cards" "$harness" 0,1

# ---- injected card faults: one bad case -----------------------------------------
# kind|KXSIM_FAULT|cards|the bad card|what the run log shows besides the report
while IFS='|' read -r kind fault cards badcard extra; do
  [ -n "$kind" ] || continue
  fresh
  WQH_TRACE_STATUS=1 KXSIM_FAULT="$fault" "$harness" -f one.par -n "$cards" -h > out.txt 2> err.txt
  rc=$?
  log=$result/wq_kx$(echo "$cards" | tr , _).log
  if paths; then
    [ $rc = 0 ] || bad "$kind: exit status $rc"
    want_line out.txt '^WQ ended abnormally, please check logfiles\.$' "$kind"
    want_line err.txt "case 1 kx$badcard STATE=RUNB" "$kind"
    want_end_state "$badcard" ERROR "$kind"
    want_line "$log" 'RESULT DATA' "$kind"
  else
    for c in $(echo "$cards" | tr , ' '); do
      [ "$c" = "$badcard" ] || want_end_state "$c" GOOD "$kind (the other card)"
    done
    [ -z "$extra" ] || want_line "$log" "$extra" "$kind"
  fi
done <<'EOF_FAULTS'
flip|flip:card=0,space=2,addr=0x1500,bit=3|0|0|
corrupt|corrupt:card=0,core=0,inst=20|0|0|analyzer started
hang|hang:card=0,core=0|0|0|
pending|pending:card=0,desc=0|0|0|
corrupt on two cards|corrupt:card=1,core=0,inst=20|0,1|1|
EOF_FAULTS

# ---- the branch trace: read back and compared --------------------------------------
# With lop_cn=no every case carries branch information; the card's trace is
# read back, so a clean case is OK and a flipped trace bit (core 0's trace of
# case 1, its list-vector area + 0x25800, on simulated card 0) is the one bad
# resource.
if verdicts; then
printf 'cnd_tm=c1\nlop_cn=no\nend\n' > trace.par
for fault in "" "flip:card=0,space=mem,addr=0xf01130800,bit=5"; do
  fresh
  WQ_mode=1 KXSIM_FAULT="$fault" "$drv" -f trace.par -n 0 -h > out.txt 2>&1
  log=$result/trace.T.kx0.log
  if [ -z "$fault" ]; then
    want_count "$log" '^<RESULT: OK>$' 1 "lop_cn=no"
  else
    want_count "$log" '^<RESULT: NG>$' 1 "lop_cn=no with a trace flip"
    want_count "$log" '  BAD  ' 1 "lop_cn=no with a trace flip"
    want_count "$log" '^    BRANCH  *BAD' 1 "lop_cn=no with a trace flip"
  fi
done
fi

# ---- an uninitialised card (with the initialisation check): the abnormal end -----
if paths; then
fresh
WQ_check_initialized_ON=1 KXSIM_FAULT="uninit:card=0" "$harness" -f one.par -n 0 -h > out.txt 2>&1
rc=$?
[ $rc = 1 ] || bad "uninit: exit status $rc, expected 1"
want_line out.txt '^WQ ended abnormally, please check logfiles\.$' "uninit"
want_line "$result/wq_kx0.log" 'WQ: \[NOTICE\] NO STATISTICS INFO' "uninit"
want_line "$result/wq_kx0.log" 'WQ LOG END\.$' "uninit"
st=$(grep '^STATE=' "$status_dir/qf_status.kx0" 2>/dev/null)
[ "$st" = "STATE=ERROR" ] || bad "uninit: kx0 $st, expected STATE=ERROR"
fi

# ---- com_er=no: the loop ends with the first bad case ---------------------------
if paths; then
fresh
WQ_mode=1 KXSIM_FAULT="corrupt:card=0,core=0,inst=20" "$harness" -f first_ng.par -n 0 -h > out.txt 2>&1
rc=$?
log=$result/first_ng.T.kx0.log
[ $rc = 0 ] || bad "com_er=no: exit status $rc"
want_count "$log" '^<RESULT: ' 1 "com_er=no"
want_count "$log" '^<RESULT: NG>$' 1 "com_er=no"
want_end_state 0 ERROR "com_er=no"
fi

# ---- the failure analysis names the injected instruction -------------------------
# With the run log on standard output the report lists the programs; the line
# the analysis marks "**" is the first failing instruction it found.  The fault
# corrupts the scalar registers written from instruction 20 on, so that is the
# first instruction at or after 20 that writes one (20 itself, or a few later
# when 20 writes only vector registers or masks); never one before 20.
if ! paths; then
fresh
WQ_mode=1 KXSIM_FAULT="corrupt:card=0,core=0,inst=20" "$harness" -f one.par -n 0 -h > out.txt 2>&1
first=$(awk '/ANALYZER REPORT START/ { on = 1 } on && /^ +[0-9]+  \*\*  / { print $1; exit }' \
  "$result/one.T.kx0.log")
case $first in
  0002[0-5]) ;;
  *) bad "analysis: named instruction '$first', expected 00020 or a few after it" ;;
esac
fi

# ---- an endless run stopped through the interrupt file ----------------------------
# 20 s a case on the harness clock, batches of 2: the stop written after the
# second case is read at the end of the first 60 s cycle, after case 4.
fresh
WQ_mode=1 WQH_CASE_SECONDS=20 WQH_STOP_AFTER=2 "$harness" -f endless.par -n 0 -h > out.txt 2>&1
rc=$?
log=$result/endless.T.kx0.log
[ $rc = 0 ] || bad "stop command: exit status $rc"
if paths; then
  want_count "$log" '^<RESULT: ' 4 "stop command"
  want_line "$log" 'WQ: \[NOTICE\] stopping WQ because of break command acception' "stop command"
  want_line "$log" 'WQ LOG END\.$' "stop command"
  tail -n 1 "$status_dir/qf_status.kx0" | grep -q '^EN_TIME=' || bad "stop command: no EN_TIME"
else
  want_count "$log" '^<RESULT: OK>$' 4 "stop command"
  want_end_state 0 GOOD "stop command"
fi

# ---- a debug catalog: every parameter file on the same footing ----------------------
# Without huge pages the first file's first case takes the slow path (no
# host pages for the card); the second file, with host-memory access
# instructions and the DMA test, must not aim at host pages all the same.
if verdicts; then
fresh
printf 'cnd_tm=c20\ncmb_no=60\ndat_sz=1kb\nlshmsa=5\nend\n' > hma.par
printf 'three.par\nhma.par\n' > footing.cat
WQ_mode=1 WQ_debug_catalog=1 "$drv" -a footing.cat -n 0 -h > out.txt 2>&1
rc=$?
[ $rc = 0 ] || bad "debug catalog: exit status $rc"
want_count "$result/three.T.kx0.log" '^<RESULT: OK>$' 3 "debug catalog, first file"
want_count "$result/hma.T.kx0.log" '^<RESULT: OK>$' 20 "debug catalog, second file"
want_count "$result/hma.T.kx0.log" '^<RESULT: NG>$' 0 "debug catalog, second file"
want_line "$result/hma.T.kx0.log" 'HMAVHM = NO' "debug catalog, second file"
want_end_state 0 GOOD "debug catalog"
fi

# ---- 4 KiB pinned host pages ----------------------------------------------------------
# The DMA test and host-memory access through 513 pinned pages of 4 KiB, and
# the card's DMA engine carrying the uploads and read-backs (no -h): every
# case good, every pinned page released once.  The map is pinned through the
# first card; on two cards the second card's engine moves its own transfers
# through the same pages, and a DMA window of 1 MiB gives rings that hold
# copies only the other card executes.
if verdicts; then
printf 'cnd_tm=c20\ncmb_no=60\ndat_sz=1kb\nend\n' > small_pages.par
printf 'cnd_tm=c3\ncmb_no=60\ndat_sz=1kb\ndmasiz=1m\nend\n' > small_pages2.par
for run in "0 small_pages 20" "0,1 small_pages2 3"; do
  set -- $run
  what="4 KiB pages on card(s) $1"
  fresh
  WQ_mode=1 WQ_force_vh_map_4KB_ON=1 "$drv" -f "$2.par" -n "$1" > out.txt 2>&1
  rc=$?
  log=$result/$2.T.kx$1.log
  [ $rc = 0 ] || bad "$what: exit status $rc"
  want_count "$log" '^<RESULT: OK>$' "$3" "$what"
  want_count "$log" 'Successfully release FD0 page' 513 "$what"
  dup=$(grep 'Successfully release FD0 page' "$log" | sort | uniq -d | wc -l)
  [ "$dup" = 0 ] || bad "$what: $dup pages released twice"
  want_count "$log" 'fail to release' 0 "$what"
  for c in $(echo "$1" | tr , ' '); do want_end_state "$c" GOOD "$what"; done
done
fi

# ---- a refused user instruction file: status 1, the rest of the list runs ------------
if paths; then
fresh
printf 'cnd_tm=c1\n%s\ninstf0=nofile\nend\n' "$P" > refused.par
printf 'cnd_tm=c1\n%s\nend\n' "$P" > after.par
printf 'refused.par\nafter.par\n' > list.cat
WQ_mode=1 WQ_debug_catalog=1 "$drv" -a list.cat -n 0 -h > out.txt 2>&1
rc=$?
[ $rc = 1 ] || bad "refused user file: exit status $rc, expected 1"
want_line "$result/refused.T.kx0.log" 'INSTRUCTION FILE OPEN ERROR\.' "refused user file"
want_count "$result/refused.T.kx0.log" '^<RESULT: ' 0 "refused user file"
want_count "$result/after.T.kx0.log" '^<RESULT: ' 1 "the file after the refused one"
want_line "$result/after.T.kx0.log" 'WQ LOG END\.$' "the file after the refused one"
fi

# ---- a user instruction file the generator refuses: no case runs, the card is bad ---
if paths; then
fresh
mkdir -p "$state/var/opt/oxb/kx/qf/wq/obj"
echo 'not an object file' > "$state/var/opt/oxb/kx/qf/wq/obj/textobj"
printf 'cnd_tm=c2\n%s\ninstf0=textobj\nend\n' "$P" > textobj.par
"$drv" -f textobj.par -n 0 -h > out.txt 2>&1
rc=$?
[ $rc = 0 ] || bad "refused program: exit status $rc"
want_line "$result/wq_kx0.log" 'INSTRUCTION FILE FORMAT ERROR' "refused program"
want_line out.txt '^WQ ended abnormally, please check logfiles\.$' "refused program"
want_end_state 0 ERROR "refused program"
fi

# ---- command-line errors: status 1 and the line in the run log ----------------------
if paths; then
printf 'cnd_tm=c1\nend\n' > a.par
cp a.par b.par
cp a.par t1.txt
while IFS='|' read -r what args logname line; do
  [ -n "$what" ] || continue
  fresh
  # shellcheck disable=SC2086
  WQ_mode=1 "$drv" $args > out.txt 2>&1
  rc=$?
  [ $rc = 1 ] || bad "$what: exit status $rc, expected 1"
  want_line "$result/$logname" "$line" "$what"
done <<'EOF_ARGS'
bad extension|-f t1.txt -n 0|t1.txt.T.kx0.log|@@@ WQ \[ERROR\] Illegal extension ".par" : t1.txt @@@
missing catalog|-a none.cat -n 0|none.cat.T.kx0.log|@@@ ERROR No such file or directory: none.cat wq_catalog_read:
two -f|-f a.par -f b.par -n 0|a.T.kx0.log|@@@ ERROR wq_catalog Too many open files: a.par wq_sub:
a repeated card|-f a.par -n 0,0|a.T.kx0,0.log|@@@ WQ \[ERROR\] NODE# Invalid argument: "-n 0,0" wq_sub:
a card list naming a path|-f a.par -n /../../x|a.T.kx.log|@@@ WQ \[ERROR\] NODE# Invalid argument: "-n /../../x" wq_sub:
no card list|-f a.par|a.T.kx.log|@@@ WQ \[ERROR\] NODE# Invalid argument: "-n " wq_sub:
EOF_ARGS
# A parameter-file path too long for the driver's name buffer is refused, not cut
# to another file's name.
fresh
long="$(printf './%.0s' $(seq 520))a.par"
WQ_mode=1 "$drv" -f "$long" -n 0 > out.txt 2>&1
rc=$?
[ $rc = 1 ] || bad "a parameter-file path of ${#long} characters: exit status $rc, expected 1"
want_line "$result/a.T.kx0.log" '@@@ ERROR File name too long: \./\./' "a parameter-file path of ${#long} characters"
want_count "$result/a.T.kx0.log" '^<RESULT: ' 0 "a parameter-file path of ${#long} characters"
# A mistyped catalog or parameter file: another run's card keeps its status;
# where the card list is known, only its cards end ERROR.
other='PID=999999
INT_FILE=/elsewhere/interrupt.kx1
RST_FILE=/elsewhere/kx1.log
STATE=RUN'
printf 'a.par' > cut.cat
while IFS='|' read -r what args ours; do
  [ -n "$what" ] || continue
  fresh
  printf '%s\n' "$other" > "$status_dir/qf_status.kx1"
  # shellcheck disable=SC2086
  WQ_mode=1 "$drv" $args > out.txt 2>&1
  rc=$?
  [ $rc = 1 ] || bad "$what: exit status $rc, expected 1"
  [ "$(cat "$status_dir/qf_status.kx1")" = "$other" ] || bad "$what: the other run's status file changed"
  if [ -n "$ours" ]; then
    st=$(grep '^STATE=' "$status_dir/qf_status.kx$ours" 2>/dev/null)
    [ "$st" = STATE=ERROR ] || bad "$what: kx$ours $st, expected STATE=ERROR"
  else
    # The card locks beside them are taken before anything else (and dropped at the end).
    [ -z "$(ls "$status_dir" | grep -v '^qf_status.kx1$' | grep -v '\.lock$')" ] ||
      bad "$what: status files made: $(ls "$status_dir")"
  fi
done <<'EOF_MISTYPED'
a missing catalog|-a none.cat -n 0|
a catalog without its last newline|-a cut.cat -n 0|
a missing parameter file|-f none.par -n 0|0
EOF_MISTYPED

# A second driver on a busy card is refused before it touches any of the
# card's files; once the first has ended the card is free again.
fresh
"$drv" -f endless.par -n 0 -h > first.txt 2>&1 &
first=$!
waited=0
until grep -q '^WQ started$' first.txt 2>/dev/null || [ $waited -ge 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
for cards in 0 0,1; do
  "$drv" -f three.par -n $cards -h > second.txt 2>&1
  rc=$?
  [ $rc = 1 ] || bad "busy card ($cards): exit status $rc, expected 1"
  want_line second.txt "^WQ: \[Error\] card 0 is in use by process $first\$" "busy card ($cards)"
done
want_line "$status_dir/qf_status.kx0" "^PID=$first\$" "busy card"
want_count "$result/wq_kx0.log" '^Host name: ' 1 "busy card"
[ ! -e "$status_dir/qf_status.kx1" ] || bad "busy card: card 1's status file made"
kill -TERM $first
wait $first
"$drv" -f one.par -n 0 -h > third.txt 2>&1
rc=$?
[ $rc = 0 ] || bad "card free again: exit status $rc"
want_line "$status_dir/qf_status.kx0" '^STATE=\(GOOD\|ERROR\)$' "card free again"

# The path in the card list made no file outside the result directory.
[ -z "$(find "$tmp" -name 'x*.log' 2>/dev/null)" ] || bad "a card list naming a path: a log outside the result directory"

# No parameter file: nothing runs, nothing is printed, status 0.
fresh
out=$("$drv" -n 0 2>&1)
rc=$?
[ $rc = 0 ] && [ -z "$out" ] || bad "no -f: status $rc, output '$out'"
fi
exit $fail
