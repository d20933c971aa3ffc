#!/bin/sh
# Cases on their own layout over many seeds with the implementation side on
# simulated cards through the windows, on one card and on two: every card of
# every case must reach the monitor call on every reference core and compare
# good on every core and resource.
#   case_tool_card_seeds.sh TOOL [COUNT]
tool="$1"
count="${2:-300}"
fail=0
good="run 1 chk G cores GGGGGGGGGGGGGGGGGG ref_monc 18 unexpected 0"
tmp=$(mktemp -d /tmp/cardseeds.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
# The two runs go side by side; each mostly waits on its card polls.
for cards in 1 2; do
  "$tool" -r -d "$cards" -m 0 -s 1 -n "$count" > "$tmp/out$cards" 2>/dev/null &
done
wait
for cards in 1 2; do
  want=$((count * cards))
  n=$(grep -c "^case .* card [01] $good\$" "$tmp/out$cards")
  if [ "$n" -ne "$want" ]; then
    echo "case_tool -r -d $cards -m 0: $n of $want card lines good"
    grep -v "$good" "$tmp/out$cards" | grep -E "^case|^  Flg" | head -20
    fail=1
  else
    echo "case_tool -r -d $cards -m 0: $want of $want card lines good"
  fi
done
exit $fail
