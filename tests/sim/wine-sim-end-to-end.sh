#!/usr/bin/env bash
# fwservice-sim.exe under Wine as a Windows user runs it: on a COM port that is
# one end of a linked pair (socat's two pseudo-terminals, standing in for
# com0com or a null-modem cable), the Linux fwservice-cli on the other end.
# The same backup, flash and restore --verify run against the Linux
# fwservice-sim; the backups, the program memories the simulators save (both
# the ROM's image) and the simulators' logs of the bytes on the wire must be
# the same.
#   wine-sim-end-to-end.sh WINE_RUN PREFIX SIM_EXE NATIVE_BIN DEMO_ROM
set -euo pipefail
wine_run="$1"; prefix="$(realpath -m "$2")"; sim_exe="$3"; native_bin="$4"; rom="$5"
port=25
work="$(mktemp -d)"
sim_pid=""
socat_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; wait "$socat_pid" 2>/dev/null || true; fi
  rm -f "$prefix/dosdevices/com$port"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

for tool in "$native_bin/fwservice-sim" "$native_bin/fwservice-cli"; do
  [ -x "$tool" ] || fail "missing $tool (the Linux build)"
done
command -v socat >/dev/null || fail "missing socat (scripts/deps.sh installs it)"
# The prefix must exist before a link goes into it.
"$wine_run" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true

# Both simulators: a paced line, the echo of an RS485 line, the demo settings.
sim_args=(--baud 115200 --echo --demo-settings --log)

run() {  # $1: side, rest: the command
  local side="$1"; shift
  echo "-- $side: $*"
  if ! "$@" >"$work/$side.out" 2>&1; then
    cat "$work/$side.out"
    fail "on $side: $*"
  fi
  cat "$work/$side.out"
}

steps() {  # $1: side, $2: the port the program opens
  mkdir -p "$work/$1"
  run "$1" "$native_bin/fwservice-cli" backup --port "$2" --timeout 20 --out "$work/$1/Настройки.nstr"
  run "$1" "$native_bin/fwservice-cli" flash --port "$2" --timeout 20 "$rom"
  run "$1" "$native_bin/fwservice-cli" restore --port "$2" --timeout 20 --verify "$work/$1/Настройки.nstr"
}

stop_sim() {  # Ctrl+C for the Windows one (Wine turns SIGINT into it)
  kill -INT "$sim_pid"
  local status=0
  wait "$sim_pid" || status=$?
  sim_pid=""
  [ "$status" -eq 0 ] || fail "the simulator ended with status $status"
}

# Linux: the simulator's own pseudo-terminal.
mkfifo "$work/linux.port"
"$native_bin/fwservice-sim" "${sim_args[@]}" --program-out "$work/linux.program" \
  >"$work/linux.port" 2>"$work/linux.wire" &
sim_pid=$!
read -r word pty <"$work/linux.port"
[ "$word" = PORT ] || fail "the Linux simulator did not start"
steps linux "$pty"
stop_sim

# Windows: COM$port of the prefix is one end of the pair, the program opens
# the other; the program memory goes to a Cyrillic file name.
socat pty,raw,echo=0,link="$work/device-end" pty,raw,echo=0,link="$work/program-end" 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 100); do [ -e "$work/device-end" ] && [ -e "$work/program-end" ] && break; sleep 0.1; done
[ -e "$work/program-end" ] || fail "socat made no pair: $(cat "$work/socat.log")"
ln -sfn "$(readlink "$work/device-end")" "$prefix/dosdevices/com$port"
mkdir "$work/Память"
mkfifo "$work/windows.port"
"$wine_run" "$prefix" "$sim_exe" --port "COM$port" "${sim_args[@]}" \
  --program-out "Z:${work//\//\\}\\Память\\Программа.bin" >"$work/windows.port" 2>"$work/windows.wire.crlf" &
sim_pid=$!
line=""
read -r line <"$work/windows.port" || true
[ "${line%$'\r'}" = "PORT COM$port" ] || fail "the Windows simulator's first line: '$line' $(cat "$work/windows.wire.crlf")"
steps windows "$work/program-end"
stop_sim

cmp "$work/linux/Настройки.nstr" "$work/windows/Настройки.nstr" || fail "the backups differ"
# The ROM's image is all of it but its 7-byte trailer.
head -c "$(($(stat -c %s "$rom") - 7))" "$rom" >"$work/image"
cmp "$work/image" "$work/linux.program" || fail "the Linux simulator's program memory is not the ROM's image"
cmp "$work/image" "$work/Память/Программа.bin" || fail "the Windows simulator's program memory is not the ROM's image"
tr -d '\r' <"$work/windows.wire.crlf" >"$work/windows.wire"
[ "$(grep -c '^<' "$work/windows.wire")" -gt 40 ] || fail "too few replies logged: $(head "$work/windows.wire")"
source "$(dirname "$0")/../support/same-wire.sh"
fws_same_wire "$work/linux.wire" "$work/windows.wire"
