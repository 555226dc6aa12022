#!/usr/bin/env bash
# passthru.exe register and unregister under Wine, as `wine reg query` sees the prefix's registry:
# the 04.04 library with the values hosts read where they look, the older form below our own key,
# a stale older-form key where hosts look removed; then the .reg file register writes, imported by
# regedit, and everything removed again.
#
#   register.sh EMULATOR PASSTHRU_EXE SCRATCH
set -uo pipefail
emulator=$1 passthru=$2 scratch=$3
support='HKLM\SOFTWARE\PassThruSupport.04.04'
own='HKLM\SOFTWARE\Noxa\PassThru'
failed=0

mkdir -p "$scratch"
fail() {
  echo "FAILED: $*"
  failed=1
}
# The value NAME of KEY as reg query prints it ("REG_SZ    text"), or nothing.
value() { "$emulator" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *//p"; }
expect_value() {
  local got
  got=$(value "$1" "$2")
  [[ $got == "$3" ]] || fail "$1 $2: '$got', not '$3'"
}
expect_gone() { "$emulator" reg query "$1" >/dev/null 2>&1 && fail "$1 is still there"; }
expect_status() {
  local want=$1
  shift
  "$emulator" "$passthru" "$@" </dev/null
  local status=$?
  ((status == want)) || fail "passthru $*: exit $status, not $want"
}

"$emulator" reg add "$support\\NOXA32_WL" /v FunctionLibrary /d 'C:\old\NOXA32_WL.dll' /f >/dev/null
expect_status 0 register
beside=$("$emulator" winepath -w "$(dirname "$passthru")" 2>/dev/null | tr -d '\r')
expect_value "$support\\NOXA32_WL_0404" FunctionLibrary "REG_SZ    $beside\\NOXA32_WL_0404.dll"
expect_value "$support\\NOXA32_WL_0404" Name 'REG_SZ    NOXA32_WL_0404'
expect_value "$support\\NOXA32_WL_0404" APIVersion 'REG_SZ    04.04'
expect_value "$support\\NOXA32_WL_0404" ConfigApplication "REG_SZ    $beside\\passthru.exe"
for protocol in CAN ISO15765 ISO9141 ISO14230; do
  expect_value "$support\\NOXA32_WL_0404" $protocol 'REG_DWORD    0x1'
done
for protocol in J1850VPW J1850PWM SCI_A_ENGINE SCI_A_TRANS SCI_B_ENGINE SCI_B_TRANS; do
  expect_value "$support\\NOXA32_WL_0404" $protocol 'REG_DWORD    0x0'
done
expect_gone "$support\\NOXA32_WL"
expect_value "$own\\NOXA32_WL" FunctionLibrary "REG_SZ    $beside\\NOXA32_WL.dll"
expect_value "$own\\NOXA32_WL_VE" FunctionLibrary "REG_SZ    $beside\\NOXA32_WL_VE.dll"
expect_value "$support\\NOXA32_WL_0404" Transport 'REG_SZ    auto'
expect_status 0 register --transport serial
expect_value "$support\\NOXA32_WL_0404" Transport 'REG_SZ    serial'

expect_status 0 unregister
expect_gone "$support\\NOXA32_WL_0404"
expect_gone "$own\\NOXA32_WL"
expect_gone "$own\\NOXA32_WL_VE"

# The file for a 32-bit Windows, one view, imported as an administrator imports it.
reg_file=$("$emulator" winepath -w "$scratch/NOXA32_WL_0404.reg" 2>/dev/null | tr -d '\r')
expect_status 0 register --reg-file "$reg_file" --machine 32 --library-dir 'C:\NOXA\bin'
"$emulator" regedit /S "$reg_file" </dev/null || fail "regedit did not import $reg_file"
expect_value "$support\\NOXA32_WL_0404" FunctionLibrary 'REG_SZ    C:\NOXA\bin\NOXA32_WL_0404.dll'
expect_value "$support\\NOXA32_WL_0404" ISO15765 'REG_DWORD    0x1'
expect_value "$own\\NOXA32_WL_VE" FunctionLibrary 'REG_SZ    C:\NOXA\bin\NOXA32_WL_VE.dll'
expect_status 0 unregister
expect_gone "$support\\NOXA32_WL_0404"

((failed == 0)) && echo "register, unregister and the .reg file: passed"
exit "$failed"
