#!/usr/bin/env bash
# Runs the 04.04 host program against the native vci-sim (beside_vci_sim.sh) with LIBRARY
# registered as the device NOXA32_WL_0404 where 04.04 hosts look: VIEW linux writes
# SCRATCH/passthru/NOXA32_WL_0404.json (NOXA_PASSTHRU_DIR); VIEW 32 or 64 writes the key
# HKLM\SOFTWARE\PassThruSupport.04.04\NOXA32_WL_0404 in that view of the Wine prefix's registry
# and runs the host under EMULATOR. The key is removed again when the script ends. The registered
# Transport is the VCI's: tcp by default; with --serial, serial (under Wine COM1, which
# scripts/test maps; on Linux a pseudo-terminal line of vci-sim's own); with --usb, auto, which
# finds the VCI's USB device.
#
#   run_host.sh [--serial | --usb] [--also LIBRARY2 VIEW2] [--expect-failure TEXT]
#               VCI_SIM SCRATCH VIEW LIBRARY [EMULATOR] HOST [ARGS...]
#
# --also registers a second library in another view of the same prefix (a 64-bit prefix has a
# 32-bit and a 64-bit view; each host must find the library of its own architecture).
# Passes when the host holds every check and reads the scenario's engine speed; with
# --expect-failure, when the host fails and says TEXT. Exits 77 (skipped) as beside_vci_sim.sh.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
beside=(--tcp)
also=()
expected_failure=
while (($# > 0)); do
  case $1 in
    --serial | --usb) beside=("$1") ;;
    --also)
      also=("$2" "$3")
      shift 2
      ;;
    --expect-failure)
      expected_failure=$2
      shift
      ;;
    *) break ;;
  esac
  shift
done
vci_sim=$1 scratch=$2 view=$3 library=$4
shift 4
case ${beside[0]} in
  --tcp)
    transport=tcp
    beside=()
    ;;
  --serial) transport=serial ;;
  --usb) transport=auto ;;
esac
# A native host's serial port 1 is a line of the simulator's own.
[[ $transport == serial && $view == linux ]] && beside=(--pty)

key='HKLM\SOFTWARE\PassThruSupport.04.04\NOXA32_WL_0404'
# register LIBRARY VIEW: the fields a host's device list reads.
register() {
  local library=$1 view=$2 path protocol
  if [[ $view == linux ]]; then
    mkdir -p "$scratch/passthru" || return 1
    printf '{\n  "NAME": "NOXA32_WL_0404",\n  "VENDOR": "NOXA",\n  "FUNCTION_LIB": "%s",\n  "TRANSPORT": "%s",\n  "CAN": 1,\n  "ISO15765": 1,\n  "ISO9141": 1\n}\n' \
      "$library" "$transport" >"$scratch/passthru/NOXA32_WL_0404.json"
    return
  fi
  path=$(winepath -w "$library") || return 1
  wine reg add "$key" /v FunctionLibrary /d "$path" /f "/reg:$view" >/dev/null &&
    wine reg add "$key" /v Name /d NOXA32_WL_0404 /f "/reg:$view" >/dev/null &&
    wine reg add "$key" /v Vendor /d NOXA /f "/reg:$view" >/dev/null &&
    wine reg add "$key" /v Transport /d "$transport" /f "/reg:$view" >/dev/null || return 1
  for protocol in CAN ISO15765 ISO9141; do
    wine reg add "$key" /v "$protocol" /t REG_DWORD /d 1 /f "/reg:$view" >/dev/null || return 1
  done
}
unregister() {
  local view
  for view in "$@"; do
    [[ $view == linux ]] || wine reg delete "$key" /f "/reg:$view" >/dev/null 2>&1
  done
}

# The programs and libraries named, when missing, are those of a build not made yet.
for file in "$library" ${also[0]:-} "$@"; do
  if [[ $file == *.exe || $file == *.dll || $file == *.so ]] && [[ ! -f $file ]]; then
    echo "no $file: build its preset first"
    exit 77
  fi
done

mkdir -p "$scratch" || exit 1
printf 'vehicle rpm 1234\n' >"$scratch/scenario.txt"
export NOXA_PASSTHRU_DIR=$scratch/passthru
trap 'unregister "$view" ${also[1]:-}' EXIT
register "$library" "$view" || exit 1
if ((${#also[@]} > 0)); then
  register "${also[0]}" "${also[1]}" || exit 1
fi

"$here/../windows/beside_vci_sim.sh" "${beside[@]}" "$vci_sim" "$scratch" "$@" \
  >"$scratch/host.log" 2>&1
status=$?
cat "$scratch/host.log"
((status == 77)) && exit 77
if [[ -n $expected_failure ]]; then
  if ((status == 0)); then
    echo "the host passed, expected to fail with: $expected_failure"
    exit 1
  fi
  grep -qF -- "$expected_failure" "$scratch/host.log" && exit 0
  echo "missing in the output: $expected_failure"
  exit 1
fi
((status == 0)) || exit 1
if ! grep -qF 'engine speed: 1234 rpm' "$scratch/host.log"; then
  echo "missing in the output: the scenario's engine speed"
  exit 1
fi
