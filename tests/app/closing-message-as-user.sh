#!/usr/bin/env bash
# The backup's closing message through the real window as an ordinary user,
# with the settings in the user's configuration folder (the program lies in a
# folder the user may not write to), on a display with a window manager
# (Xvfb and openbox): the window is started and closed, started again, and
# step 1 is clicked. The "Information" box that names the backup must come up
# and stay up until the operator answers it; the window manager closing it
# (its close button, as openbox does for a window it has to take down) does
# not answer it.
#   closing-message-as-user.sh FWSERVICE FWSERVICE_SIM
set -euo pipefail
program="$1"; sim="$2"
source "$(dirname "$0")/../support/x-display.sh"
fws_window_test setpriv
fws_ordinary_user

# The simulator belongs to the user too: its pseudo-terminal is theirs.
fws_user_sim --echo --demo-settings
# The program in a folder only root writes to: its settings go to the
# user's configuration folder, where they are put before the first start.
fws_user_program "fwservice-user-$$" "$(printf '[Ports]\r\nCOM1=%s\r\n' "$port")"

fws_describe_failure() {
  echo "settings:"; cat "$config/$name.ini" 2>/dev/null || true
  echo "program's messages:"; cat "$work"/program*.err 2>/dev/null || true
}
main_window() { fws_wait_window 'BootLoader for ARM Holtek.*'; }

"${as_user[@]}" "$work/app/$name" 2>"$work/program1.err" &
first=$!
w="$(main_window)"
for _ in $(seq 15); do
  xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
  xdotool key alt+F4
  for _ in $(seq 20); do kill -0 "$first" 2>/dev/null || break 2; sleep 0.1; done
done
if kill -0 "$first" 2>/dev/null; then echo "the first copy did not close" >&2; exit 1; fi
wait "$first" 2>/dev/null || true

"${as_user[@]}" "$work/app/$name" 2>"$work/program2.err" &
pids+=($!)
w="$(main_window)"
sleep 1

echo "step 1: backup"
xdotool mousemove --window "$w" 116 162 click 1
box="$(fws_wait_window Information)"
# Watched for a while: a box taken down unanswered would be gone (or shown
# again later, as a new window) by now.
for _ in $(seq 20); do
  if ! xwininfo -id "$box" 2>/dev/null | grep -q 'Map State: IsViewable'; then
    echo "the \"Information\" box went away unanswered" >&2
    fws_describe_failure >&2
    exit 1
  fi
  sleep 0.1
done
backup="$(find "$home" -name '*.nstr' | head -n1)"
[ -s "$backup" ] || { echo "no backup file" >&2; exit 1; }

# The window manager's close (openbox's Alt+F4, as its title bar's close
# button) is not an answer: the box stays, or comes straight back.
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key alt+F4
sleep 1
again=""
for id in $(xdotool search --onlyvisible --name '^Information$' 2>/dev/null); do
  xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && again="$id"
done
[ -n "$again" ] || { echo "a close by the window manager answered the box" >&2; exit 1; }

xdotool windowactivate --sync "$again" >/dev/null 2>&1 || true
xdotool key Return
for _ in $(seq 100); do
  xwininfo -id "$again" 2>/dev/null | grep -q IsViewable || { echo "the closing message stayed until answered"; exit 0; }
  sleep 0.1
done
echo "the box did not close on Return" >&2
exit 1
