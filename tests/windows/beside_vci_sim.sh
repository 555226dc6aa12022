#!/usr/bin/env bash
# Runs a command beside the native vci-sim, which connects over loopback TCP to the port that the
# driver listens on (Wine's processes reach the host's 127.0.0.1): a port nobody accepts
# connections on, exported to the command as NOXA_TCP_PORT. With --udp, vci-sim sends datagrams to
# the driver's UDP port (NOXA_UDP_PORT, one nobody uses) from an address of its own, which the
# command gets as NOXA_UDP_PEER. With --serial, vci-sim is the VCI on
# the native end of the line that the prefix maps to COM1 instead (NOXA_TEST_COM1_PEER, which
# scripts/test sets). With --pty, for a native command, vci-sim makes a pseudo-terminal pair of
# its own and the command's serial port 1 is its far end (NOXA_COM1). With --usb, for a native
# command, vci-sim is the VCI's USB device below
# SCRATCH/usb, and the command starts once the device is there. NOXA_USB_ROOT is always that
# folder, empty but for the simulator's device.
# SCRATCH/scenario.txt, when it exists, is the simulator's scenario; its transcript goes to
# SCRATCH/vci-sim.log and is printed when the command fails.
# The command may stop the simulator and start it again, on the same link and address, as a VCI
# that is switched off and on: it makes the file `stop` or `start` in the folder
# NOXA_TEST_VCI_CONTROL (SCRATCH/control), which goes once that is done.
#
#   beside_vci_sim.sh [--udp | --serial | --pty | --usb] VCI_SIM SCRATCH COMMAND [ARGS...]
#
# Exits 0 when the command succeeds, 1 when it fails, and 77 (skipped) when the native vci-sim
# has not been built (a native preset builds it) or, with --serial, when no line is mapped.
set -uo pipefail
transport=tcp
if [[ $1 == --udp || $1 == --serial || $1 == --pty || $1 == --usb ]]; then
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
elif [[ $transport == udp ]]; then
  # The driver's UDP port: one that no socket of this host is bound to.
  udp_port=$((40000 + RANDOM % 20000))
  while [[ -n $(ss -Hlun "sport = :$udp_port") ]]; do udp_port=$((40000 + RANDOM % 20000)); done
  export NOXA_UDP_PORT=$udp_port
  link=(--udp "127.0.0.1:$udp_port" --udp-local 127.0.0.1:0)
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
# Starts the simulator; with --wait, returns once it has opened its link (its transcript's note),
# as a VCI that is switched on is there before a host's next call.
start_sim() {
  local opened
  opened=$(grep -c '] note   open ' "$scratch/vci-sim.log")
  "$vci_sim" "${link[@]}" "${scenario[@]}" --transcript >>"$scratch/vci-sim.log" 2>&1 &
  sim_pid=$!
  [[ ${1:-} == --wait ]] || return 0
  timeout 5 sh -c 'until [ "$(grep -c "] note   open " "$1")" -gt "$2" ]; do sleep 0.05; done' \
    sh "$scratch/vci-sim.log" "$opened"
}
stop_sim() {
  kill -INT "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
}
: >"$scratch/vci-sim.log"
start_sim
trap 'stop_sim; [[ -n ${command_pid:-} ]] && kill "$command_pid" 2>/dev/null' EXIT
# vci-sim's first line, once it is there; fails, saying what the simulator did not (`$1`), when
# it does not come.
first_line() {
  if ! timeout 5 sh -c 'until [ -s "$1" ]; do sleep 0.05; done' sh "$scratch/vci-sim.log"; then
    echo "vci-sim $1" >&2
    cat "$scratch/vci-sim.log" >&2
    exit 1
  fi
  head -n 1 "$scratch/vci-sim.log"
}
# Over UDP it is the simulator's own address, which a restart binds again.
if [[ $transport == udp ]]; then
  NOXA_UDP_PEER=$(first_line "printed no UDP address") || exit 1
  export NOXA_UDP_PEER
  link=(--udp "127.0.0.1:$udp_port" --udp-local "$NOXA_UDP_PEER")
fi
# With --pty it is the far end of the simulator's pseudo-terminal pair.
if [[ $transport == pty ]]; then
  NOXA_COM1=$(first_line "made no pseudo-terminal line") || exit 1
  export NOXA_COM1
fi
if [[ $transport == usb ]] &&
  ! timeout 5 sh -c 'until ls -d "$1"/*/*/ >/dev/null 2>&1; do sleep 0.05; done' sh "$NOXA_USB_ROOT"; then
  echo "vci-sim made no USB device below $NOXA_USB_ROOT"
  cat "$scratch/vci-sim.log"
  exit 1
fi

export NOXA_TEST_VCI_CONTROL=$scratch/control
rm -rf "$NOXA_TEST_VCI_CONTROL" && mkdir -p "$NOXA_TEST_VCI_CONTROL"
"$@" &
command_pid=$!
# The command's requests to stop and start the simulator, looked for while it runs.
while kill -0 "$command_pid" 2>/dev/null; do
  if [[ -e $NOXA_TEST_VCI_CONTROL/stop ]]; then
    stop_sim
    rm -f "$NOXA_TEST_VCI_CONTROL/stop"
  elif [[ -e $NOXA_TEST_VCI_CONTROL/start ]]; then
    start_sim --wait
    rm -f "$NOXA_TEST_VCI_CONTROL/start"
  fi
  sleep 0.05
done
wait "$command_pid"
status=$?
command_pid=
((status == 0)) && exit 0
printf -- '--- vci-sim transcript ---\n'
cat "$scratch/vci-sim.log"
exit 1
