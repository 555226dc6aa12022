#!/usr/bin/env bash
# NOXA32_WL.dll end to end under Wine: passthru.exe loads the DLL by path and runs its demo (open,
# connect, three requests written and their answers read, disconnect and close) against the
# native vci-sim (beside_vci_sim.sh), over TCP or, with --serial, on COM1.
#
#   end_to_end.sh EMULATOR PASSTHRU_EXE DLL VCI_SIM SCRATCH [--serial]
#
# Exits 77 (skipped) when the native vci-sim has not been built (a native preset builds it), or
# with --serial when no line is mapped to COM1.
set -uo pipefail
emulator=$1 passthru=$2 dll=$3 vci_sim=$4 scratch=$5
serial=()
transport=(--transport tcp)
if [[ ${6:-} == --serial ]]; then
  serial=(--serial)
  transport=(--transport serial)
fi

mkdir -p "$scratch"
# Answers 200 ms after their requests, after the write's confirmation, whose wait drops others.
printf 'vehicle rpm 1234\nvehicle speed 57\nvehicle coolant 88\nvehicle delay 200\n' \
  >"$scratch/scenario.txt"

output=$("$(dirname "$0")/beside_vci_sim.sh" "${serial[@]}" "$vci_sim" "$scratch" \
  "$emulator" "$passthru" demo --driver "$dll" "${transport[@]}" --pid 0C --pid 0D --pid 05 2>&1)
status=$?
printf '%s\n' "$output"
((status == 0)) || exit "$status"
# Over the serial line the open takes COM1 and connects at once.
if ((${#serial[@]} > 0)) && ! grep -qF 'KovSetVCICommType(1, serial)' <<<"$output"; then
  echo "the host did not choose the serial port"
  exit 1
fi
# The three answers as the scenario's vehicle gives them.
for expected in 'engine speed: 1234 rpm' 'vehicle speed: 57 km/h' 'coolant temperature: 88 C'; do
  if ! grep -qF "$expected" <<<"$output"; then
    echo "missing in the output: $expected"
    exit 1
  fi
done
