#!/usr/bin/env bash
# The three steps clicked through fwservice.exe under Wine on an X display
# (Xvfb with openbox), against fwservice-sim on a pseudo-terminal mapped as
# COM23 of the Wine prefix; then the same clicks through the Linux window
# against another copy of the simulator. Each step's closing message must
# come, the backups must be the same bytes, and so must the simulators' logs
# of the bytes on the wire. The window manager's close does not answer a
# closing message; each side's journal holds the three steps with the
# backup's SHA-256, and Ctrl+J opens the window «Журнал».
#   wine-window-end-to-end.sh WINE_RUN PREFIX RUNTIME_DIR NATIVE_BIN FIRMWARE.rom
# PREFIX is a Wine prefix of this test's own: Wine's desktop process takes
# the display of the first program in a prefix, and the other Wine tests run
# theirs with none. RUNTIME_DIR (the build's bin folder) holds fwservice.exe with its DLLs and
# plugins, of which a portable copy is made; NATIVE_BIN the
# Linux build's fwservice and fwservice-sim.
set -euo pipefail
wine_run="$1"; prefix="$(realpath -m "$2")"; runtime="$3"; native_bin="$4"; firmware="$5"
port=23
# Wine names its windows in the locale's encoding: xdotool finds the Cyrillic
# ones only in a UTF-8 locale.
export LC_ALL=C.UTF-8
for tool in Xvfb openbox xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
for tool in "$native_bin/fwservice-sim" "$native_bin/fwservice" "$runtime/fwservice.exe"; do
  [ -x "$tool" ] || [ -f "$tool" ] || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d)"
pids=()
sim_pid=""
cleanup() {
  local i
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; sleep 0.2; done
  wait 2>/dev/null || true
  stop_wine
  rm -f "$prefix/dosdevices/com$port"
  rm -rf "$work"
}
trap cleanup EXIT
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver
stop_wine() { WINEPREFIX="$prefix" "$server" -k >/dev/null 2>&1 || true; }
stop_wine

source "$(dirname "$0")/../support/x-display.sh"
fws_start_display
# The prefix must exist before a link goes into it; its desktop process
# starts here, on this display.
FWS_WINE_DISPLAY=1 "$wine_run" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true

start_sim() {  # $1: side; leaves the pty path in $pty
  mkfifo "$work/$1.port"
  "$native_bin/fwservice-sim" --echo --demo-settings --log >"$work/$1.port" 2>"$work/$1.wire" &
  sim_pid=$!
  read -r word pty <"$work/$1.port"
  [ "$word" = PORT ] || { echo "the simulator did not start"; exit 1; }
}
stop_sim() { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""; }

wait_window() { fws_wait_window "$@"; }
fws_describe_failure() {
  # FWS_FAILURE_SHOT=file.png keeps a picture of the display for the reader.
  [ -z "${FWS_FAILURE_SHOT:-}" ] || import -window root "$FWS_FAILURE_SHOT" 2>/dev/null || true
  for out in "$work"/*.out; do [ -f "$out" ] && { echo "-- $out:"; grep -v fixme "$out" | tail -20; }; done
}
# Clicks at x,y inside window $1, brought to the front first: a window that
# has just lost a message box may take the first click only to activate.
click() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool mousemove --window "$1" "$2" "$3" click 1
}
# Answers the file dialog with a name in the folder it opens in (the
# program's): typing whole paths into Wine's dialog is at the mercy of the
# keyboard map. A second Return when the first only closed the name field's
# completion list.
open_file() {
  local dialog
  dialog="$(wait_window 'Открыть')"
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  sleep 1
  xdotool type --delay 30 "$1"
  sleep 0.5
  xdotool key Return
  for _ in $(seq 30); do xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable || return 0; sleep 0.1; done
  xdotool key Return
}
answer_closing_box() {
  local box
  box="$(wait_window "$1")"
  sleep 0.5
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key Return
  for _ in $(seq 100); do xwininfo -id "$box" >/dev/null 2>&1 || return 0; xwininfo -id "$box" | grep -q IsViewable || return 0; sleep 0.1; done
  echo "the \"$1\" box did not close on Return" >&2
  return 1
}
# The window manager's close (openbox's Alt+F4) is no answer: a box named $1
# is still up a second later.
refuse_wm_close() {
  local box id
  box="$(wait_window "$1")"
  sleep 0.5
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key alt+F4
  sleep 1
  for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  echo "a close by the window manager answered the \"$1\" box" >&2
  return 1
}
# Ctrl+J on window $1 opens «Журнал»; Escape closes it.
open_journal() {
  local journal
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool key ctrl+j
  journal="$(wait_window 'Журнал')"
  sleep 0.5
  xdotool windowactivate --sync "$journal" >/dev/null 2>&1 || true
  xdotool key Escape
  for _ in $(seq 50); do xwininfo -id "$journal" 2>/dev/null | grep -q IsViewable || return 0; sleep 0.1; done
  echo "the journal window did not close on Escape" >&2
  return 1
}
# The journal $2 of side $1 holds the three steps, done, from COM$3, and the
# SHA-256 of the side's backup.
check_journal() {
  local side="$1" journal="$2" com="$3" csv
  [ -s "$journal" ] || { echo "$side: no journal at $journal" >&2; exit 1; }
  csv="$("$native_bin/fwservice-cli" journal "$journal" --csv | tr -d '\r')"
  for step in backup flash restore; do
    grep -q "^[0-9]*,[^,]*,[^,]*,$step,COM$com,.*,done,," <<<"$csv" || {
      echo "$side: no record of $step done in the journal:" >&2; echo "$csv" >&2; exit 1; }
  done
  grep -q "$(sha256sum "$work/$side.nstr" | cut -d' ' -f1)" "$journal" || {
    echo "$side: the journal lacks the backup's SHA-256" >&2; exit 1; }
  echo "$side: journal $journal holds the three steps"
}

# $1: side, $2: its program folder, which holds firmware.rom; the rest: the
# command that starts the window there.
drive_steps() {
  local side="$1" folder="$2"; shift 2
  echo "== $side"
  (cd "$folder" && exec "$@") >"$work/$side.out" 2>&1 &
  local program=$!
  pids+=($program)
  local w
  w="$(wait_window 'BootLoader for ARM Holtek.*')"
  sleep 1
  # FWS_WINE_SHOT=file.png: a picture of the window under Wine (README's).
  if [ "$side" = windows ] && [ -n "${FWS_WINE_SHOT:-}" ]; then import -frame -window "$w" "$FWS_WINE_SHOT"; fi
  echo "step 1: backup"
  click "$w" 116 162
  refuse_wm_close Information
  answer_closing_box Information
  local backup
  backup="$(cd "$folder" && ls -- *.nstr | head -n1)"
  [ -s "$folder/$backup" ] || { echo "$side: no backup file" >&2; exit 1; }
  cp "$folder/$backup" "$work/$side.nstr"
  echo "step 2: download"
  click "$w" 516 66
  open_file firmware.rom
  answer_closing_box Information
  echo "step 3: restore"
  click "$w" 516 162
  open_file "$backup"
  answer_closing_box Information
  open_journal "$w"
  xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
  xdotool key alt+F4
  for _ in $(seq 200); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program" 2>/dev/null; then echo "$side: the window did not close" >&2; exit 1; fi
}

# Windows: a portable copy in a Cyrillic folder, the pty as COM23.
start_sim windows
ln -sfn "$pty" "$prefix/dosdevices/com$port"
app="$work/Программа"
mkdir "$app"
cp "$runtime"/fwservice.exe "$runtime"/*.dll "$app/"
for sub in platforms styles translations; do [ -d "$runtime/$sub" ] && cp -r "$runtime/$sub" "$app/"; done
printf '[RS232]\r\nPort=%s\r\n' "$port" >"$app/fwservice.ini"
cp "$firmware" "$app/firmware.rom"
# The user's journal in the prefix's local application data, new for the run.
find "$prefix/drive_c/users" -path '*/fwservice/journal.jsonl' -delete 2>/dev/null || true
FWS_WINE_DISPLAY=1 drive_steps windows "$app" "$wine_run" "$prefix" "$app/fwservice.exe"
stop_sim
windows_journal="$(find "$prefix/drive_c/users" -ipath '*/AppData/Local/fwservice/journal.jsonl' | head -n1)"
check_journal windows "$windows_journal" "$port"
# fwservice-cli.exe prints the same journal (the user's, found by itself) as
# CSV with one CR LF a row: no text mode doubling the CR.
"$wine_run" "$prefix" "$runtime/fwservice-cli.exe" journal --csv >"$work/windows.csv" 2>/dev/null
rows="$(wc -l <"$work/windows.csv")"
[ "$rows" -ge 4 ] && [ "$(grep -c $'\r$' "$work/windows.csv")" = "$rows" ] && ! grep -q $'\r\r' "$work/windows.csv" || {
  echo "fwservice-cli.exe journal --csv: not one CR LF a row:" >&2; od -c "$work/windows.csv" | head >&2; exit 1; }
echo "windows: fwservice-cli.exe journal --csv gives $rows rows"

# Linux: the same clicks, the pty by its path.
start_sim linux
mkdir "$work/linux"
# Named for this run, as the guard against a second window goes by the name.
name="fwservice-wine-$$"
cp "$native_bin/fwservice" "$work/linux/$name"
printf '[Ports]\r\nCOM1=%s\r\n' "$pty" >"$work/linux/$name.ini"
cp "$firmware" "$work/linux/firmware.rom"
XDG_DATA_HOME="$work/linux-data" QT_QPA_PLATFORM=xcb drive_steps linux "$work/linux" ./"$name"
stop_sim
check_journal linux "$work/linux-data/fwservice/journal.jsonl" 1

if ! cmp "$work/linux.nstr" "$work/windows.nstr"; then
  echo "FAILED: the backups differ"
  exit 1
fi
source "$(dirname "$0")/../support/same-wire.sh"
fws_same_wire "$work/linux.wire" "$work/windows.wire"
echo "Same backup."
