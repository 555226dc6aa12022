#!/usr/bin/env bash
# Runs a command beside the native vci-sim, which connects over loopback TCP to the port that the
# driver listens on (Wine's processes reach the host's 127.0.0.1): a port nobody accepts
# connections on, exported to the command as NOXA_TCP_PORT. With --serial, vci-sim is the VCI on
# the native end of the line that the prefix maps to COM1 instead (NOXA_TEST_COM1_PEER, which
# scripts/test sets). With --pty, for a native command, vci-sim makes a pseudo-terminal pair of
# its own and the command's serial port 1 is its far end (NOXA_COM1). With --usb, for a native
# command, vci-sim is the VCI's USB device below
# SCRATCH/usb, and the command starts once the device is there. NOXA_USB_ROOT is always that
# folder, empty but for the simulator's device.
# SCRATCH/scenario.txt, when it exists, is the simulator's scenario; its transcript goes to
# SCRATCH/vci-sim.log and is printed when the command fails.
#
#   beside_vci_sim.sh [--serial | --pty | --usb] VCI_SIM SCRATCH COMMAND [ARGS...]
#
# Exits 0 when the command succeeds, 1 when it fails, and 77 (skipped) when the native vci-sim
# has not been built (a native preset builds it) or, with --serial, when no line is mapped.
set -uo pipefail
transport=tcp
if [[ $1 == --serial || $1 == --pty || $1 == --usb ]]; then
  transport=${1#--}
  shift
fi
vci_sim=$1 scratch=$2
shift 2

if [[ ! -x $vci_sim ]]; then
  echo "no native vci-sim at $vci_sim: build a native preset first"
  exit 77
fi
# The driver's loaded marker goes there while the DLL starts.
mkdir -p "${WINEPREFIX:-$HOME/.wine}/drive_c/Qvci/Temp" "$scratch"

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((40000 + RANDOM % 20000))
while port_busy "$port"; do port=$((40000 + RANDOM % 20000)); done
export NOXA_TCP_PORT=$port

# A native driver looks for its USB device first: only this run's simulator may be found there.
export NOXA_USB_ROOT=$scratch/usb
rm -rf "$NOXA_USB_ROOT"
link=(--tcp "127.0.0.1:$port")
if [[ $transport == usb ]]; then
  link=(--usb-root "$NOXA_USB_ROOT")
elif [[ $transport == serial ]]; then
  if [[ -z ${NOXA_TEST_COM1_PEER:-} ]]; then
    echo "NOXA_TEST_COM1_PEER is not set: scripts/test maps COM1 to a pseudo-terminal line"
    exit 77
  fi
  link=(--serial "$NOXA_TEST_COM1_PEER")
elif [[ $transport == pty ]]; then
  link=(--pty)
fi
scenario=()
[[ -f $scratch/scenario.txt ]] && scenario=(--scenario "$scratch/scenario.txt")
"$vci_sim" "${link[@]}" "${scenario[@]}" --transcript >"$scratch/vci-sim.log" 2>&1 &
sim_pid=$!
trap 'kill -INT "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null' EXIT
# vci-sim's first line is the far end of its pseudo-terminal pair.
if [[ $transport == pty ]]; then
  if ! timeout 5 sh -c 'until [ -s "$1" ]; do sleep 0.05; done' sh "$scratch/vci-sim.log"; then
    echo "vci-sim made no pseudo-terminal line"
    cat "$scratch/vci-sim.log"
    exit 1
  fi
  NOXA_COM1=$(head -n 1 "$scratch/vci-sim.log")
  export NOXA_COM1
fi
if [[ $transport == usb ]] &&
  ! timeout 5 sh -c 'until ls -d "$1"/*/*/ >/dev/null 2>&1; do sleep 0.05; done' sh "$NOXA_USB_ROOT"; then
  echo "vci-sim made no USB device below $NOXA_USB_ROOT"
  cat "$scratch/vci-sim.log"
  exit 1
fi

"$@" && exit 0
printf -- '--- vci-sim transcript ---\n'
cat "$scratch/vci-sim.log"
exit 1
