#!/bin/sh
# Acceptance checks of card_tool on simulated cards.
tool="$1"
fail=0
check() {  # name, expected text (grep -F), command...
  name="$1"; want="$2"; shift 2
  out=$("$tool" "$@" 2>&1)
  if ! printf '%s\n' "$out" | grep -qF -- "$want"; then
    echo "FAIL $name: wanted '$want' in:"; printf '%s\n' "$out"; fail=1
  fi
}
check "register by name" "SR05: 0000000000001234" write 0 3 SR05 0x1234 : read 0 3 SR05
check "BAR3 register" "DMACTL35_1: 00000000000000aa" write 0 0 DMACTL35_1 0xaa : read 0 0 DMACTL35_1
check "unknown name" "DPI: [Error] cannot translate NOSUCH to GS addr." read 0 0 NOSUCH
check "memory round trip" "0x0000000040000008: 00000000deadbeef" memwrite 0 0x40000008 0xdeadbeef : memread 0 0x40000008
check "never written memory" "0x0000000000001000: 0101010101010101" memread 0 0x1000
check "64 MiB pages" "PCIATB0001 64MB 0x0000000004000010" write 0 0 PCIATBA 1 : memwrite 0 0x4000000 1 1
check "initialised" "initialized" checkinit
check "uninitialised" "not initialized" fault uninit:card=0 : checkinit
check "second card" "PSW: 0000000000000007" -n 2 write 1 17 PSW 7 : read 1 17 PSW
if "$tool" bogus >/dev/null 2>&1; then echo "FAIL bad command accepted"; fail=1; fi
exit $fail
