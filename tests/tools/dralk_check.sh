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

exit $fail
