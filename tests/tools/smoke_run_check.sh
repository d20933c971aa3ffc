#!/bin/sh
# The smoke run shows the status files of the cards it ran: one that an
# earlier run of another card left beside them is not shown, since its
# verdict is not this run's.
#   smoke_run_check.sh SOURCE_ROOT WQDRV
set -u
root=$1
drv=$2
tmp=$(mktemp -d /tmp/smokerun.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/driver" && ln -s "$drv" "$tmp/driver/wqdrv" || exit 1
unset KXSIM_FAULT KXSIM_CARDS
fail=0
BUILD_DIR=$tmp sh "$root/scripts/smoke-run" smoke.cat 1 > "$tmp/first" 2>&1 || { cat "$tmp/first"; echo "FAIL: the run on card 1 failed"; exit 1; }
BUILD_DIR=$tmp sh "$root/scripts/smoke-run" smoke.cat 0 > "$tmp/second" 2>&1 || { cat "$tmp/second"; echo "FAIL: the run on card 0 failed"; exit 1; }
grep -q 'qf_status\.kx0$' "$tmp/second" || { echo "FAIL: the status file of card 0 is not shown"; fail=1; }
grep -q 'qf_status\.kx1$' "$tmp/second" && { echo "FAIL: the status file card 1 left from the earlier run is shown"; fail=1; }
[ $fail -eq 0 ] || cat "$tmp/second"
exit $fail
