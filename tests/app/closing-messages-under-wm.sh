#!/usr/bin/env bash
# The three steps through the real window on a real X display with a window
# manager (Xvfb and openbox), after another copy of the program has been
# opened and closed on the same display: each step's closing message box is
# mapped and stays up until it is answered, and the step's work is done.
#   closing-messages-under-wm.sh FWSERVICE FWSERVICE_SIM FIRMWARE.rom
set -euo pipefail
program="$1"; sim="$2"; firmware="$3"
# A display of its own, numbered by the server.
source "$(dirname "$0")/../support/x-display.sh"
fws_window_test

"$sim" --echo --demo-settings >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 100); do grep -q '^PORT ' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^PORT //p' "$work/sim.out")"

# A portable copy: its settings file lies beside it, and so do its backups.
mkdir "$work/app"
# Named for this run: the one-window-per-user guard goes by the program's
# name, and another copy of fwservice running for the same user (a second
# test run, a developer's window) must not make this one end at once.
name="fwservice-wm-$$"
cp "$program" "$work/app/$name"
printf '[Ports]\r\nCOM1=%s\r\n' "$port" >"$work/app/$name.ini"
cp "$firmware" "$work/app/firmware.rom"
cd "$work/app"

wait_window() { fws_wait_window "$@"; }
# Clicks at x,y inside window $1.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Answers the file dialog with a path.
open_file() {
  local dialog
  dialog="$(wait_window 'Открыть')"
  xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  sleep 0.5
  xdotool type --delay 5 "$1"
  xdotool key Return
}
# The closing box: it must be up, and must stay up until answered.
answer_closing_box() {
  local box
  box="$(wait_window "$1")"
  sleep 1
  xwininfo -id "$box" | grep -q 'Map State: IsViewable' || { echo "the \"$1\" box went away by itself" >&2; return 1; }
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key Return
  for _ in $(seq 100); do xwininfo -id "$box" >/dev/null 2>&1 || return 0; xwininfo -id "$box" | grep -q IsViewable || return 0; sleep 0.1; done
  echo "the \"$1\" box did not close on Return" >&2
  return 1
}
main_window() { wait_window 'BootLoader for ARM Holtek.*'; }

# Another copy first, opened and closed by its close button.
./"$name" &
first=$!
w="$(main_window)"
# On a loaded machine the window manager may not have given the window the
# focus yet, and the key then reaches nobody: ask again until it is gone.
for _ in $(seq 15); do
  xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
  xdotool key alt+F4
  for _ in $(seq 20); do kill -0 "$first" 2>/dev/null || break 2; sleep 0.1; done
done
if kill -0 "$first" 2>/dev/null; then echo "the first copy did not close" >&2; exit 1; fi

./"$name" &
pids+=($!)
w="$(main_window)"
sleep 1

echo "step 1: backup"
click "$w" 116 162
answer_closing_box Information
backup="$(ls "$work"/app/*.nstr | head -n1)"
[ -s "$backup" ] || { echo "no backup file" >&2; exit 1; }

echo "step 2: download"
click "$w" 516 66
open_file "$work/app/firmware.rom"
answer_closing_box Information

echo "step 3: restore"
click "$w" 516 162
open_file "$backup"
answer_closing_box Information
echo "all three closing messages were shown and answered"
