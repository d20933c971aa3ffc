#!/bin/sh
# Parameter sweep of the driver on simulated cards: one parameter file per
# keyword and value word of sweep/keywords.txt (two cases on card 0), the
# combinations of sweep/combos.txt, and mixes of several keywords drawn with
# fixed seeds (two cases on cards 0 and 1).  A simulated card is the reference itself, so every file must end with
# exit status 0 and every case OK, unless sweep/expected.txt lists it with
# the verdict it must give instead and why (a refused file must print its
# reason).
#   sweep_check.sh WQDRV SWEEP_DIR [JOBS] [ONLY_REGEX]
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
drv=$(abs "$1")
dir=$(cd "$2" && pwd)
jobs=${3:-8}
only=${4:-.*}
tmp=$(mktemp -d /tmp/sweepchk.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
unset KXSIM_FAULT KXSIM_CARDS WQ_mode WQ_debug_catalog
# Bit 0 of WQ_mode: the run log takes standard output, so it holds the
# result lines.  A card run is polled every millisecond for up to two
# minutes: the sweep's runs share the machine with each other and with the
# rest of the suite.
export WQ_mode=1 WQ_ShDate=S WQ_force_FPGA_wait=120000 WQ_usleep_mode=1000

# The parameter files: NAME CARDS, one per line, into $tmp/list.
mkdir -p "$tmp/par"
grep -v '^#' "$dir/keywords.txt" | while read -r kw values; do
  [ -n "$kw" ] || continue
  for v in $values; do
    name=$(printf '%s_%s' "$kw" "$v" | tr '/' 'x')
    printf 'cnd_tm=c2\n%s=%s\nend\n' "$kw" "$v" > "$tmp/par/$name.par"
    echo "$name 0"
  done
done > "$tmp/list"
# Combinations: NAME[@CARDS] and its keyword lines.
grep -v '^#' "$dir/combos.txt" | while read -r name lines; do
  [ -n "$name" ] || continue
  cards=0
  case $name in *@*) cards=${name#*@} name=${name%@*} ;; esac
  { echo "cnd_tm=c2"; for l in $lines; do echo "$l"; done; echo end; } > "$tmp/par/$name.par"
  echo "$name $cards"
done >> "$tmp/list"
# Mixes: four keyword lines each, drawn from the same table with fixed seeds.
grep -v '^#' "$dir/keywords.txt" | grep -v '^$' > "$tmp/table"
for seed in $(seq 1 24); do
  awk -v seed="$seed" 'BEGIN { srand(seed) }
    { kw[NR] = $1; vals[NR] = $0 }
    END {
      used[""] = 1
      for (k = 0; k < 4; ++k) {
        do { i = int(rand() * NR) + 1 } while (kw[i] in used)
        used[kw[i]] = 1
        n = split(vals[i], w, " ")
        printf "%s=%s\n", w[1], w[int(rand() * (n - 1)) + 2]
      }
    }' "$tmp/table" > "$tmp/mix"
  { echo "cnd_tm=c2"; cat "$tmp/mix"; echo end; } > "$tmp/par/mix$seed.par"
  echo "mix$seed 0,1"
done >> "$tmp/list"
grep -E "^($only) " "$tmp/list" > "$tmp/run" || { echo "sweep: nothing matches '$only'"; exit 1; }

# One run: exit status, OK and NG result lines.
cat > "$tmp/one.sh" <<'ONE'
#!/bin/sh
name=$1 cards=$2 drv=$3 tmp=$4
w=$tmp/w/$name
mkdir -p "$w/state/var/opt/oxb/kx3/pvq/qf" "$w/state/var/opt/oxb/kx3/qf/wq/int" \
         "$w/state/var/opt/oxb/kx3/qf/wq/result" "$w/work"
cp "$tmp/par/$name.par" "$w/work/" && cd "$w/work" || exit 1
KX_STATE_ROOT=$w/state timeout 600 "$drv" -f "$name.par" -n "$cards" -h > out.txt 2>&1
st=$?
ok=0 ng=0
for log in "$w"/state/var/opt/oxb/kx3/qf/wq/result/*.log; do
  case $log in *.dma.log|*'*'*) continue ;; esac
  ok=$((ok + $(grep -c '^<RESULT: OK>' "$log")))
  ng=$((ng + $(grep -c '^<RESULT: NG>' "$log")))
done
if [ "$st" = 0 ] && [ "$ng" = 0 ] && [ "$ok" -gt 0 ]; then v=good
elif [ "$ng" != 0 ]; then v=ng
elif [ "$st" != 0 ] && [ "$ok" = 0 ]; then v=refused
else v=other
fi
echo "$name $v exit=$st ok=$ok ng=$ng"
# Only a file whose verdict is not good keeps its folder, for the report.
[ "$v" = good ] && rm -rf "$w"
exit 0
ONE
awk -v d="$drv" -v t="$tmp" '{ print $1, $2, d, t }' "$tmp/run" |
  xargs -P "$jobs" -n 4 sh "$tmp/one.sh" | sort > "$tmp/results"

fail=0
while read -r name v rest; do
  want=$(grep -v "^#" "$dir/expected.txt" | awk -v n="$name" '$1 == n { print $2 }')
  want=${want:-good}
  # A refused file must say why: its reason text stands in its run log.
  reason=$(grep -v "^#" "$dir/expected.txt" | awk -v n="$name" '$1 == n { $1 = $2 = ""; sub(/^ +/, ""); print }')
  if [ "$v" = refused ] && [ "$want" = refused ] &&
     ! cat "$tmp/w/$name"/state/var/opt/oxb/kx3/qf/wq/result/*.log 2>/dev/null | grep -qiF -- "$reason"; then
    fail=1
    echo "FAIL: $name: refused without '$reason' in its run log"
  fi
  if [ "$v" != "$want" ]; then
    fail=1
    echo "FAIL: $name: $v ($rest), expected $want"
    for f in "$tmp/w/$name"/state/var/opt/oxb/kx3/qf/wq/result/*.log; do
      [ -f "$f" ] || continue
      case $f in *.dma.log) continue ;; esac
      grep -m 12 -E '@@@|^e |TIMEOUT|COMPARE ERROR DETECTED|  (BAD|WRONG)  ' "$f" | sed 's/^/    /'
    done
    sed -n '1,3p' "$tmp/par/$name.par" | sed 's/^/    par: /'
  fi
done < "$tmp/results"
echo "sweep: $(wc -l < "$tmp/results") parameter files, $(grep -c ' good ' "$tmp/results") good," \
     "$(grep -vc ' good ' "$tmp/results") with a listed verdict or failing"
exit $fail
