#!/bin/sh
# The memory of a long driver run stays bounded: the peak resident size of a
# run of LARGE cases is at most 1.5 times that of a run of SMALL cases, on
# one simulated card and on two, and every case compares good.  With ONE and
# TWO (MiB), no run's peak is above ONE on one card and TWO on two.
#   wqdrv_memory_check.sh WQDRV [SMALL LARGE [ONE TWO]]
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
drv=$(abs "$1")
small=${2:-30}
large=${3:-300}
limit_one=${4:-}
limit_two=${5:-}
fail=0
tmp=$(mktemp -d /tmp/wqdrvmem.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
state=$tmp/state
result=$state/var/opt/oxb/kx3/qf/wq/result
export KX_STATE_ROOT=$state WQ_ShDate=T WQ_mode=1
export WQ_force_FPGA_wait=4000 WQ_usleep_mode=500
unset KXSIM_FAULT KXSIM_CARDS WQ_debug_catalog WQ_force_kxmem_new_OFF
cd "$tmp" || exit 1
bad() { echo "FAIL: $*"; fail=1; }

# run N CARDS: the run's peak resident size in KiB into $peak.  The
# kernel's high-water mark only grows, so its last reading is the peak.
run() {
  rm -rf "$state"
  mkdir -p "$state/var/opt/oxb/kx3/pvq/qf" "$state/var/opt/oxb/kx3/qf/wq/int" "$result"
  printf 'cnd_tm=c%s\ncmb_no=60\ndat_sz=1kb\ndmatst=no\nldstva=0\ngtscva=0\nlshmsa=0\nend\n' "$1" > mem.par
  "$drv" -f mem.par -n "$2" -h > out.txt 2>&1 &
  pid=$!
  peak=0
  while kill -0 "$pid" 2>/dev/null; do
    v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    [ -n "$v" ] && peak=$v
    sleep 0.1
  done
  wait "$pid"
  rc=$?
  log=$result/mem.T.kx$2.log
  [ $rc = 0 ] || bad "$1 cases on $2: exit status $rc"
  ok=$(grep -c '^<RESULT: OK>$' "$log" 2>/dev/null)
  [ "$ok" = "$1" ] || bad "$1 cases on $2: $ok OK lines"
  grep -q '^<RESULT: NG>$' "$log" && bad "$1 cases on $2: NG cases"
}

for cards in 0 0,1; do
  run "$small" "$cards"
  a=$peak
  run "$large" "$cards"
  b=$peak
  echo "cards $cards: peak $a KiB after $small cases, $b KiB after $large cases"
  [ "$a" -gt 0 ] && [ $((b * 2)) -le $((a * 3)) ] || bad "cards $cards: $b KiB is more than 1.5 times $a KiB"
  limit=$limit_one
  [ "$cards" = 0,1 ] && limit=$limit_two
  if [ -n "$limit" ]; then
    for p in "$a" "$b"; do
      [ "$p" -le $((limit * 1024)) ] || bad "cards $cards: peak $p KiB is above $limit MiB"
    done
  fi
done
exit $fail
