#!/bin/sh
# Acceptance checks of zr_run_words: strict words, the usage line, and an
# instruction limit that ends a program that loops.
# Usage: zr_run_words_check.sh PATH_TO_ZR_RUN_WORDS
set -u
TOOL=${1:?path to zr_run_words}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
FAILS=0
fail() {
  echo "FAIL: $*"
  FAILS=$((FAILS + 1))
}

# refused ARGS...: status 2, the usage line on standard error, nothing run.
refused() {
  "$TOOL" "$@" >"$TMP/out" 2>"$TMP/err" </dev/null
  st=$?
  [ "$st" -eq 2 ] || fail "status $st for: $*"
  grep -q '^usage: .*\[-n LIMIT\] WORD' "$TMP/err" || fail "no usage line for: $*"
  [ -s "$TMP/out" ] && fail "output for refused: $*"
}
refused
refused ""
refused 48000000000000000                 # 17 digits
refused -- 1
refused -1
refused +4800000000000000
refused 0x48
refused "48 "
refused 48g
refused -n
refused -n 0 4800000000000000
refused -n -5 4800000000000000
refused -n 1x 4800000000000000
refused -n 18446744073709551616 4800000000000000  # 2^64

# A word of 16 digits, upper or lower case, runs; ends at the monitor call.
"$TOOL" 4800000000000000 3F00000000000000 >"$TMP/ok" 2>&1 || fail "good words refused"
grep -q '^exception ' "$TMP/ok" || fail "no exception line"
grep -q '^PMC00  0000000000000002$' "$TMP/ok" || fail "two instructions counted"
grep -q '^instruction limit' "$TMP/ok" && fail "limit line without a limit"

# Branch to itself at the program base: the limit ends it.
LOOP=190f000000100000
timeout 60 "$TOOL" -n 50 $LOOP >"$TMP/n50" 2>&1 || fail "looping program with -n 50 did not end well"
grep -q '^instruction limit 50 reached$' "$TMP/n50" || fail "no limit line for -n 50"
grep -q '^PMC00  0000000000000032$' "$TMP/n50" || fail "PMC00 is not 50"
grep -q '^IC     0000000000100000$' "$TMP/n50" || fail "IC left the loop"
timeout 60 "$TOOL" $LOOP >"$TMP/def" 2>&1 || fail "looping program with the default limit did not end"
grep -q '^instruction limit 1000000 reached$' "$TMP/def" || fail "no limit line for the default"

[ "$FAILS" -eq 0 ] || exit 1
echo "zr_run_words checks passed"
