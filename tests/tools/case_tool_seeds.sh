#!/bin/sh
# The longer run of the developer tool: cases on their own layout over many
# seeds (every instruction group), the implementation side's cores in order
# and in reverse order; every case must reach the monitor call on every
# reference core and compare good on every core and resource.
#   case_tool_seeds.sh TOOL [COUNT]
tool="$1"
count="${2:-300}"
fail=0
good="chk G cores GGGGGGGGGGGGGGGGGG ref_monc 18 unexpected 0"
for order in "" "-o"; do
  out=$("$tool" -r $order -s 1 -n "$count" 2>/dev/null)
  n=$(printf '%s\n' "$out" | grep -c "^case .* $good\$")
  if [ "$n" -ne "$count" ]; then
    echo "case_tool -r $order: $n of $count cases good"
    printf '%s\n' "$out" | grep -v "$good" | head -20
    fail=1
  else
    echo "case_tool -r $order: $count of $count cases good"
  fi
done
exit $fail
