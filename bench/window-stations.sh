#!/usr/bin/env bash
# The production window's side of the benchmark's window-stations case
# (WindowStations.cpp): the window on an X display of its own (Xvfb with
# openbox), F5 as an operator presses it, and the window closed once every
# station has its journal line. Prints the window process's CPU time from F5
# to the last line, and that time:
#   window_cpu SECONDS
#   window_wall SECONDS
#   window-stations.sh FWSERVICE FIRMWARE.rom BACKUP_DIR DATA_HOME PAINT_RECORD STATIONS PORT...
# DATA_HOME is the window's XDG_DATA_HOME and XDG_CONFIG_HOME (its journal
# goes to DATA_HOME/fwservice/journal.jsonl); PAINT_RECORD the file it writes
# its tiles' paints to at its end (FWS_TILE_PAINTS).
set -euo pipefail
program="$1"; firmware="$2"; backups="$3"; data="$4"; paints="$5"; stations="$6"
shift 6
ports=()
for port in "$@"; do ports+=(--port "$port"); done
source "$(dirname "$0")/../tests/support/x-display.sh"
fws_window_test
journal="$data/fwservice/journal.jsonl"

# Clock ticks of user and system time the process has had.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$data" FWS_TILE_PAINTS="$paints" \
  "$program" --production "$firmware" "${ports[@]}" --backup-dir "$backups" 2>"$data/program.err" &
window_pid=$!
pids+=($window_pid)
w="$(fws_wait_window "Производство — $(basename "$firmware")")"
sleep 1
xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
before="$(cpu_ticks "$window_pid")"
start="$(date +%s.%N)"
xdotool key F5
for _ in $(seq 6000); do
  [ -f "$journal" ] && [ "$(wc -l <"$journal")" -ge "$stations" ] && break
  kill -0 "$window_pid" 2>/dev/null || { echo "the window ended early:" >&2; cat "$data/program.err" >&2; exit 1; }
  sleep 0.05
done
after="$(cpu_ticks "$window_pid")"
end="$(date +%s.%N)"
[ -f "$journal" ] && [ "$(wc -l <"$journal")" -ge "$stations" ] || { echo "not $stations journal lines" >&2; exit 1; }
xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
xdotool key Escape
for _ in $(seq 200); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$window_pid" 2>/dev/null; then echo "the window did not close on Escape" >&2; exit 1; fi
wait "$window_pid" || { echo "the window ended with an error:" >&2; cat "$data/program.err" >&2; exit 1; }
hz="$(getconf CLK_TCK)"
awk -v t="$((after - before))" -v hz="$hz" 'BEGIN { printf "window_cpu %.3f\n", t / hz }'
awk -v a="$start" -v b="$end" 'BEGIN { printf "window_wall %.3f\n", b - a }'
