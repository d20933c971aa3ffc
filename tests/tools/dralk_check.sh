#!/bin/sh
# End-to-end checks of the monitor program on the simulated cards, with the
# shipped example units and catalog, in a scratch directory.
dralk="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
examples="$2"
fail=0
top=$(mktemp -d /tmp/dralkcheckXXXXXX) || exit 1
trap 'rm -rf "$top"' EXIT
work="$top/work"
mkdir "$work" && cp -r "$examples"/. "$work"/ || exit 1
cd "$work" || exit 1

out=""
rc=0
run() {  # arguments of dralk; sets out and rc
  out=$("$dralk" "$@" 2>&1)
  rc=$?
}
bad() {
  echo "FAIL $1"
  printf '%s\n' "$out" | grep -av "read_bar\|write_bar\|DBG:" | tail -40
  fail=1
}
has() {  # name, fixed text expected in the output
  printf '%s\n' "$out" | grep -qaF -- "$2" || bad "$1: no '$2'"
}
status() {  # name, expected exit status
  [ "$rc" -eq "$2" ] || bad "$1: status $rc, not $2"
}
count() {  # name, fixed text, expected number of output lines holding it
  n=$(printf '%s\n' "$out" | grep -caF -- "$2")
  [ "$n" -eq "$3" ] || bad "$1: '$2' $n times, not $3"
}

# One unit file: every unit runs, status 0, the good banner, result files.
run -f FTs/FT00001.yaml
status "unit file" 0
has "unit file" "Function Test Finished."
has "unit file" "  *****     ****      ****    ******"
has "unit file" "DRK: dralk finished."
for core in 0 1; do
  grep -qF "Node0.Core$core.FT00001_U001 <RESULT: OK>" FT00001_U001_n0.res || bad "result file: core $core OK line"
done
grep -qF "<TEST_NAME> FT00001_U001 " FT00001_U001_n0.res || bad "result file: test name"
head -1 FT00001_U001_n0.res | grep -q "^Mode ASIC: [0-9]\{4\}/[0-9][0-9]/[0-9][0-9]_" || bad "result file: header"

# -t picks units of the file.
run -f FTs/FT00001.yaml -t "*U002"
status "pattern of a unit file" 0
count "pattern of a unit file" "Testing FT00001_U001" 0
count "pattern of a unit file" "Testing FT00001_U002" 1

# A catalog with a pattern: each matching unit once.
rm -f ./*.res
run -a catalog.txt
status "catalog" 0
for u in FT00001_U001 FT00001_U002 FT00002_U001; do
  count "catalog" "Testing $u" 1
  [ -f "${u}_n0.res" ] || bad "catalog: no ${u}_n0.res"
done
has "catalog" "Function Test Finished."

# An exclude list skips its unit with its line.
run -a catalog.txt -E exclude.txt
status "exclude list" 0
has "exclude list" "DRK: found exclude Test List \"exclude.txt\". Applying..."
has "exclude list" "DRK: Skipping FT00002_U001 ... by code1"
count "exclude list" "Testing FT00002_U001" 0
count "exclude list" "Testing FT00001_U002" 1

# No argument, -h, a unit file that is not YAML or not there: their lines, status 1.
run
status "no argument" 1
has "no argument" "DRK: [Error]  please specify catalog file or YAML file."
has "no argument" "DRK: dralk finished abnormally."
run -h
status "-h" 1
has "-h" "dralk Usage:"
has "-h" "  -f, --ft_file   specify each ft file."
printf -- '- FT_NAME: [unclosed\n' > broken.yaml
run -f broken.yaml
status "bad unit file" 1
has "bad unit file" "DRK: [Error] broken.yaml is invalid, cannot continue..."
run -f missing.yaml
status "missing unit file" 1
has "missing unit file" "DRK: [Error]  cannot open missing.yaml"

# A unit that fails: the bad banner and status 1; with -e the abort line.
sed 's/0000_0000_0000_0007$/0000_0000_0000_0008/' FTs/FT00001.yaml > failing.yaml
run -f failing.yaml
status "failing unit" 1
has "failing unit" "Node0.Core0.FT00001_U001 <RESULT: NG>"
has "failing unit" "Error! Function Test Finished abnormally."
count "failing unit" "Testing FT00001_U002" 1
run -e -f failing.yaml
status "error abort" 1
has "error abort" "DRK: [Info] FT in kx0 finished abnormally because of error abort mode."
count "error abort" "Testing FT00001_U002" 0
grep -qF "Node0.Core1.FT00001_U001 <RESULT: NG>" FT00001_U001_n0.res || bad "error abort: result file incomplete"

# A unit name that would leave the working directory is refused.
sed 's/FT_NAME: FT00002_U001/FT_NAME: "..\/x"/' FTs/FT00002.yaml > escape.yaml
run -f escape.yaml
status "escaping name" 1
has "escaping name" "FT_NAME \"../x\" in escape.yaml cannot name a result file; the unit is refused."
[ "$(ls "$top")" = "work" ] || bad "escaping name: $(ls "$top") beside the working directory"

# Units written here from the unit-file format.  unit NAME CORE_RUN_MODE
# INST... prints a unit of card 0 whose L_CORE0 runs the instruction words
# from IC 0x100000 and expects SR01 = 0x1234; the rest of the unit comes from
# standard input (more L_NODE0 keys, indented by six blanks).
unit() {
  name=$1; mode=$2; shift 2
  printf -- '- FT_NAME: %s\n  FT_MODE: 0033_1003_0003_0003\n  NODE_RUN_MODE: SINGLE_NODE_PARA\n' "$name"
  printf '  CORE_RUN_MODE: %s\n  SCENARIO:\n    L_NODE0:\n      L_CORE0:\n' "$mode"
  printf '        CORE_SVR:\n          INIT: {IC: 0000_0000_0010_0000}\n          EXPD: {SR01: 0000_0000_0000_1234}\n'
  printf '        L_KXMEM_INST:\n'
  for w in "$@"; do printf '          - %s\n' "$w"; done
  cat
}
LEA=0601_0000_0000_1234   # LEA S1, 0x1234
SPIN=190F_0000_0010_0008  # branch onto itself (at 0x100008)
LDS=0101_0000_0020_0000   # LDS S1, 0x200000
MONC=3F00_0000_0000_0000

# A program that never stops and a core that hangs: NG, status 1, the
# time-out in the result file with the cores it names.
for mode in SINGLE_CORE_PARA SINGLE_CORE_SERI; do
  unit FT00101_U002 $mode $LEA $SPIN < /dev/null > loop.yaml
  run -f loop.yaml -w 1
  status "looping program $mode" 1
  has "looping program $mode" "DRK: TIMEOUT !!"
  has "looping program $mode" "Error! Function Test Finished abnormally."
  grep -qF "TIMEOUT !! Node0.Core0 did not stop within 1 s" FT00101_U002_n0.res || bad "looping program $mode: result file"
  grep -qF "Node0.Core1.FT00101_U002 <RESULT: NG>" FT00101_U002_n0.res || bad "looping program $mode: core 1 NG"
done
unit FT00102_U002 SINGLE_CORE_PARA $LEA $MONC < /dev/null > hang.yaml
run -f hang.yaml
status "good unit before the hang" 0
out=$(KXSIM_FAULT='hang:card=0,core=1' "$dralk" -f hang.yaml -w 2 2>&1); rc=$?
status "hanging core" 1
grep -qF "TIMEOUT !! Node0.Core1 did not stop within 2 s" FT00102_U002_n0.res || bad "hanging core: result file"
grep -qF "Node0.Core0.FT00102_U002 <RESULT: OK>" FT00102_U002_n0.res || bad "hanging core: core 0 OK"
grep -qF "Node0.Core1.FT00102_U002 <RESULT: NG>" FT00102_U002_n0.res || bad "hanging core: core 1 NG"

# P_KXMEM INIT reaches the card: the program reads it back; one wrong word is NG on SR01.
pkxmem() {
  unit FT00103_U002 SINGLE_CORE_SERI $LDS $MONC <<EOF2
      P_KXMEM:
        INIT:
          - {addr: 0000_0000_0020_0000, size: 8, byte: 8, data: ['$1']}
EOF2
}
pkxmem 0000_0000_0000_1234 > pkxmem.yaml
run -f pkxmem.yaml
status "P_KXMEM read back" 0
has "P_KXMEM read back" "DRK: write kx0 Phys-Memory"
grep -qF "Node0.Core1.FT00103_U002 <RESULT: OK>" FT00103_U002_n0.res || bad "P_KXMEM read back: core 1 OK"
pkxmem 0000_0000_0000_1235 > pkxmem_bad.yaml
run -f pkxmem_bad.yaml
status "wrong P_KXMEM word" 1
grep -qF "Node0.Core0.FT00103_U002 <RESULT: NG>" FT00103_U002_n0.res || bad "wrong P_KXMEM word: core 0 NG"
grep -q "REG NAME      : SR\[01\] .*: BAD" FT00103_U002_n0.res || bad "wrong P_KXMEM word: SR01 BAD"

# A misspelt run mode is an error of its unit; an unknown key is warned.
unit FT00104_U002 SINGLE_CORE_SERRI $LEA $MONC < /dev/null > misspelt.yaml
run -f misspelt.yaml
status "misspelt run mode" 1
has "misspelt run mode" "DRK: [Error] CORE_RUN_MODE \"SINGLE_CORE_SERRI\" of FT00104_U002 is not a core run mode; the unit is NG."
grep -qF "is not a core run mode" FT00104_U002_n0.res || bad "misspelt run mode: result file"
unit FT00105_U002 SINGLE_CORE_SERI $LEA $MONC > unknown_key.yaml <<EOF2
      CORE_SRV:
        INIT: {SR02: 1}
EOF2
run -f unknown_key.yaml
status "unknown key" 0
has "unknown key" "DRK: [Warning] unknown key \"CORE_SRV\" in L_NODE0 of FT00105_U002; it is not read."

# A register key that names no register is refused, and the unit is NG.
unit FT00108_U002 SINGLE_CORE_SERI $LEA $MONC < /dev/null | sed 's/EXPD: {SR01:/EXPD: {SRX1: 0, SR01:/' > refused.yaml
run -f refused.yaml
status "refused register key" 1
has "refused register key" "DRK: [Error] SRX1 in CORE_SVR EXPD of core 0 is not a register name; refused."
grep -qF "DRK: [Error] keys of FT00108_U002 were refused" FT00108_U002_n0.res || bad "refused register key: result file"

# HOST at the top of a unit or under SCENARIO runs its script (a read of
# SR02 of core 0, which the unit loads and expects and the program leaves
# alone; a script reads only registers the unit expects).
uio='    UIO: ["r 2 8 0000000000001410 8 0000000000005678"]'
sr02='s/INIT: {IC: 0000_0000_0010_0000}/INIT: {IC: 0000_0000_0010_0000, SR02: 0000_0000_0000_5678}/;s/EXPD: {SR01:/EXPD: {SR02: 0000_0000_0000_5678, SR01:/'
unit FT00106_U002 SINGLE_CORE_PARA $LEA $MONC < /dev/null | sed -e "$sr02" \
  -e "s/^  SCENARIO:/  HOST:\n$uio\n  SCENARIO:/" > host_top.yaml
{ unit FT00107_U002 SINGLE_CORE_PARA $LEA $MONC < /dev/null | sed -e "$sr02"; printf '    HOST:\n  %s\n' "$uio"; } \
  > host_scenario.yaml
for f in host_top host_scenario; do
  run -f $f.yaml
  status "HOST $f" 0
  has "HOST $f" "-- exec_pio --"
  grep -qF "UIO_READ_DATA : ADDERSS 0000000000001410" FT0010*_n0.res || bad "HOST $f: script line in the result file"
  rm -f FT0010*_n0.res
done

exit $fail
