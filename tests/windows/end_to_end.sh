#!/usr/bin/env bash
# NOXA32_WL.dll end to end under Wine: passthru.exe loads the DLL by path and runs open, connect,
# three requests written and their answers read, disconnect and close against the native vci-sim
# over loopback TCP (Wine's processes reach the host's 127.0.0.1).
#
#   end_to_end.sh EMULATOR PASSTHRU_EXE DLL VCI_SIM SCRATCH
#
# Exits 77 (skipped) when the native vci-sim has not been built (a native preset builds it).
set -uo pipefail
emulator=$1 passthru=$2 dll=$3 vci_sim=$4 scratch=$5

if [[ ! -x $vci_sim ]]; then
  echo "no native vci-sim at $vci_sim: build a native preset first"
  exit 77
fi
prefix=${WINEPREFIX:-$HOME/.wine}
# The driver's loaded marker goes there while the DLL starts.
mkdir -p "$prefix/drive_c/Qvci/Temp" "$scratch"

# A port nobody accepts connections on; the driver listens on it, the simulator connects to it.
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((40000 + RANDOM % 20000))
while port_busy "$port"; do port=$((40000 + RANDOM % 20000)); done
export NOXA_TCP_PORT=$port

# Answers 200 ms after their requests, after the write's confirmation, whose wait drops others.
printf 'vehicle rpm 1234\nvehicle speed 57\nvehicle coolant 88\nvehicle delay 200\n' \
  >"$scratch/scenario.txt"
"$vci_sim" --tcp "127.0.0.1:$port" --scenario "$scratch/scenario.txt" --transcript \
  >"$scratch/vci-sim.log" 2>&1 &
sim_pid=$!
trap 'kill -INT "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null' EXIT

output=$("$emulator" "$passthru" --driver "$dll" --pid 0C --pid 0D --pid 05 2>&1)
status=$?
printf '%s\n' "$output"
if ((status != 0)); then
  printf -- '--- vci-sim transcript ---\n'
  cat "$scratch/vci-sim.log"
  exit 1
fi
# The three answers as the scenario's vehicle gives them.
for expected in 'engine speed: 1234 rpm' 'vehicle speed: 57 km/h' 'coolant temperature: 88 C'; do
  if ! grep -qF "$expected" <<<"$output"; then
    echo "missing in the output: $expected"
    exit 1
  fi
done
