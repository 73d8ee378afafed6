#!/usr/bin/env bash
# fwservice-cli.exe under Wine against fwservice-sim, and the Linux
# fwservice-cli against another copy of the simulator doing the same job:
# info, backup, flash, restore --verify. Every command must succeed on both,
# and the simulators' logs of the bytes on the wire must be the same.
#   wine-end-to-end.sh WINE_RUN PREFIX CLI_EXE NATIVE_BIN DEMO_ROM
set -euo pipefail
wine_run="$1"; prefix="$(realpath -m "$2")"; cli_exe="$3"; native_bin="$4"; rom="$5"
port=17
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -f "$prefix/dosdevices/com$port"
  rm -rf "$work"
}
trap cleanup EXIT

for tool in "$native_bin/fwservice-sim" "$native_bin/fwservice-cli"; do
  if [ ! -x "$tool" ]; then echo "missing $tool (the Linux build)"; exit 1; fi
done
# The prefix must exist before a link goes into it.
"$wine_run" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true

start_sim() {  # $1: side; leaves the pty path in $pty
  rm -f "$work/$1.port"
  mkfifo "$work/$1.port"
  "$native_bin/fwservice-sim" --echo --demo-settings --log >"$work/$1.port" 2>"$work/$1.wire" &
  sim_pid=$!
  read -r word pty <"$work/$1.port"
  [ "$word" = PORT ] || { echo "simulator did not start"; exit 1; }
}

stop_sim() {
  kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
}

run() {  # $1: side, rest: the command
  local side="$1"; shift
  echo "-- $side: $*"
  if ! "$@" >"$work/$side.out" 2>&1; then
    cat "$work/$side.out"
    echo "FAILED on $side: $*"
    exit 1
  fi
  cat "$work/$side.out"
}

# Linux: the pty by its path.
start_sim linux
mkdir "$work/linux"
linux=("$native_bin/fwservice-cli")
run linux "${linux[@]}" info --port "$pty" --timeout 20
run linux "${linux[@]}" backup --port "$pty" --timeout 20 --out "$work/linux/Настройки.nstr"
run linux "${linux[@]}" flash --port "$pty" --timeout 20 "$rom"
run linux "${linux[@]}" restore --port "$pty" --timeout 20 --verify "$work/linux/Настройки.nstr"
stop_sim

# Windows: the pty as COM17 of the Wine prefix, files in a Cyrillic folder.
start_sim windows
ln -sfn "$pty" "$prefix/dosdevices/com$port"
mkdir "$work/Папка"
win_work="$(WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/winepath -w "$work" 2>/dev/null || echo "Z:${work//\//\\}")"
win_rom="Z:${rom//\//\\}"
windows=("$wine_run" "$prefix" "$cli_exe")
run windows "${windows[@]}" info --port "$port" --timeout 20
run windows "${windows[@]}" backup --port "$port" --timeout 20 --out "$win_work\\Папка\\Настройки.nstr"
run windows "${windows[@]}" flash --port "$port" --timeout 20 "$win_rom"
run windows "${windows[@]}" restore --port "$port" --timeout 20 --verify "$win_work\\Папка\\Настройки.nstr"
stop_sim

if ! cmp "$work/linux/Настройки.nstr" "$work/Папка/Настройки.nstr"; then
  echo "FAILED: the backups differ"
  exit 1
fi
source "$(dirname "$0")/../support/same-wire.sh"
fws_same_wire "$work/linux.wire" "$work/windows.wire"
