#!/bin/sh
# A driver run stopped by a signal while real cases run on a simulated card:
# no case is judged after the signal (no result line after the sweep's
# first line, no NG, no error report, no analysis), the cards end ERROR with
# their end time, the closing lines are written and the exit status is 1.
# Under a sanitizer build any report fails the check.
#   wqdrv_signal_check.sh WQDRV [slow]
# "slow" (a sanitizer build) also accepts the end through the 3-second
# fallback, which a case step of the slow program can outlast: then the
# release line and the end time of the sweep are missing, and the run log may
# have a trace line after its end line; the rest holds.
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
drv=$(abs "$1")
slow=${2:-}
fail=0
tmp=$(mktemp -d /tmp/wqdrvsig.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
state=$tmp/state
result=$state/var/opt/oxb/kx3/qf/wq/result
status_dir=$state/var/opt/oxb/kx3/pvq/qf
export KX_STATE_ROOT=$state WQ_ShDate=T
export WQ_force_FPGA_wait=4000 WQ_usleep_mode=500
unset KXSIM_FAULT KXSIM_CARDS WQ_mode WQ_debug_catalog
cd "$tmp" || exit 1
bad() { echo "FAIL: $*"; fail=1; }
count() { c=$(grep -c -- "$1" "$2" 2>/dev/null); echo "${c:-0}"; }
# Real cases with the failure analysis on, so a falsely bad case would show.
printf 'cnd_tm=endl\ncmb_no=60\ndat_sz=1kb\ndmatst=no\nldstva=0\ngtscva=0\nlshmsa=0\nexc_al=incr\nend\n' > sig.par

# stop SIGNAL MODE CARDS CASES: CASES results (mode 1) or seconds (mode 0)
# before the signal.
stop() {
  what="$1 mode $2 on $3"
  rm -rf "$state"
  mkdir -p "$status_dir" "$state/var/opt/oxb/kx3/qf/wq/int" "$result"
  WQ_mode=$2 "$drv" -f sig.par -n "$3" -h > out.txt 2> err.txt &
  pid=$!
  if [ "$2" = 1 ]; then
    log=$result/sig.T.kx$3.log
    waited=0
    while [ "$(count '^<RESULT: ' "$log")" -lt "$4" ] && [ $waited -lt 1200 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
  else
    log=$result/wq_kx$(echo "$3" | tr , _).log
    sleep "$4"
  fi
  kill -s "$1" "$pid"
  wait "$pid"
  rc=$?
  [ $rc = 1 ] || bad "$what: exit status $rc, expected 1"
  grep -q 'RESULT: NG' "$log" && bad "$what: an NG case"
  grep -q 'COMPARE ERROR DETECTED' "$log" && bad "$what: an error report"
  grep -q 'analyzer started' "$log" && bad "$what: an analysis"
  swept=1
  grep -q 'WQ: \[EXIT\] received signal\[' "$log" || swept=0
  [ $swept = 1 ] || [ "$slow" = slow ] || bad "$what: no received-signal line"
  grep -q 'NO STATISTICS INFO, MAYBE FORCED TERMINATION' "$log" || bad "$what: no closing notice"
  grep -q 'WQ LOG END\.$' "$log" || bad "$what: no WQ LOG END."
  # After the fallback's end the slow main thread may still trace a line or two.
  [ $swept = 0 ] || tail -n 1 "$log" | grep -q 'WQ LOG END\.$' || bad "$what: the run log does not end with WQ LOG END."
  if [ "$2" = 1 ]; then
    n=$(count '^<RESULT: OK>$' "$log")
    [ "$n" -ge "$4" ] || bad "$what: $n cases before the signal"
    after=$(awk '/^WQ: \[INFO\] sweeping pindown pages/ { on = 1 } on && /^<RESULT: / { n++ } END { print n + 0 }' "$log")
    [ "$after" = 0 ] || bad "$what: $after result lines after the signal"
  else
    grep -q '^WQ ended abnormally, please check logfiles\.$' out.txt || bad "$what: no closing terminal line"
  fi
  for c in $(echo "$3" | tr , ' '); do
    f=$status_dir/qf_status.kx$c
    st=$(grep '^STATE=' "$f" 2>/dev/null)
    [ "$st" = STATE=ERROR ] || bad "$what: kx$c $st, expected STATE=ERROR"
    [ $swept = 0 ] || tail -n 1 "$f" | grep -q '^EN_TIME=' || bad "$what: kx$c status file does not end with EN_TIME"
  done
  if grep -q 'Sanitizer\|runtime error' err.txt out.txt; then
    bad "$what: sanitizer report"
    grep -m 20 'Sanitizer\|runtime error\|#[0-9]' err.txt out.txt
  fi
}

stop TERM 1 0 3
stop INT 1 0 3
stop HUP 1 0 3
stop TERM 1 0,1 2
stop TERM 0 0 6
exit $fail
