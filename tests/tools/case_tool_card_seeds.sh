#!/bin/sh
# Cases on their own layout over many seeds with the implementation side on
# simulated cards, on one card and on two, uploaded through the windows
# (mode 0) and through the card's own DMA engine (the default mode 11001f):
# every card of every case must reach the monitor call on every reference
# core and compare good on every core and resource.  POLLS bounds the stop
# polls of a card run (the tool's -w).
#   case_tool_card_seeds.sh TOOL [COUNT [POLLS]]
tool="$1"
count="${2:-300}"
polls="${3:-400}"
fail=0
good="run 1 chk G cores GGGGGGGGGGGGGGGGGG ref_monc 18 unexpected 0"
tmp=$(mktemp -d /tmp/cardseeds.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
# The runs go side by side; each mostly waits on its card polls.
for mode in 0 11001f; do
  for cards in 1 2; do
    "$tool" -r -d "$cards" -m "$mode" -w "$polls" -s 1 -n "$count" > "$tmp/out$cards.$mode" 2>/dev/null &
  done
done
wait
for mode in 0 11001f; do
  for cards in 1 2; do
    want=$((count * cards))
    n=$(grep -c "^case .* card [01] $good\$" "$tmp/out$cards.$mode")
    if [ "$n" -ne "$want" ]; then
      echo "case_tool -r -d $cards -m $mode: $n of $want card lines good"
      grep -v "$good" "$tmp/out$cards.$mode" | grep -E "^case|^  Flg" | head -20
      fail=1
    else
      echo "case_tool -r -d $cards -m $mode: $want of $want card lines good"
    fi
  done
done
exit $fail
