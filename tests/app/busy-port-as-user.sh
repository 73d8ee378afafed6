#!/usr/bin/env bash
# The window's port held by another program (picocom, then minicom) before
# the window starts, as an ordinary user on a display with a window manager
# (Xvfb and openbox): the start-up box says no port is free, the window keeps
# COM1 all the same, and step 1 shows its wait with who holds the port under
# the prompt (read off the screen); once the other program quits, the step
# goes on by itself and the backup is written.
#   busy-port-as-user.sh FWSERVICE FWSERVICE_SIM
set -euo pipefail
program="$1"; sim="$2"
source "$(dirname "$0")/../support/x-display.sh"
fws_window_test setpriv script picocom minicom import tesseract
fws_ordinary_user

fws_user_sim --echo --demo-settings
fws_user_program "fwservice-busy-$$" "$(printf '[Ports]\r\nCOM1=%s\r\n[RS232]\r\nPort=1\r\n' "$port")"

fws_describe_failure() {
  echo "settings:"; cat "$config/$name.ini" 2>/dev/null || true
  echo "program's messages:"; cat "$work"/program*.err 2>/dev/null || true
  echo "holder's screen:"; cat "$home"/holder*.log 2>/dev/null | tail -5 || true
}
main_window() { fws_wait_window 'BootLoader for ARM Holtek.*'; }
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# The operator's Return on a box, until it is gone.
answer() {
  local box="$1"
  for _ in $(seq 20); do
    mapped "$box" || return 0
    xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers Return
    for _ in $(seq 10); do mapped "$box" || return 0; sleep 0.1; done
  done
  echo "the box did not close on Return" >&2
  return 1
}
# The window's text as a person reads it: a screenshot, enlarged, read by OCR.
screen_text() {
  import -window "$1" "$work/shot.png" 2>/dev/null || return 0
  convert "$work/shot.png" -resize 300% "$work/big.png"
  # Russian and Latin at once reads a program's name as Cyrillic look-alikes;
  # a Latin pass of its own reads it as written.
  { tesseract "$work/big.png" - -l rus+eng; tesseract "$work/big.png" - -l eng; } 2>/dev/null | tr -s ' \n' ' '
}

round=0
for holder in picocom minicom; do
  round=$((round + 1))
  # A terminal program on the port, in a terminal of its own, as the user.
  case "$holder" in
    picocom) command=(picocom -q -b 19200 "$port") ;;
    minicom) command=(minicom -D "$port") ;;
  esac
  # Its keyboard: a pipe this script keeps open, so that it waits quietly.
  mkfifo "$work/keys$round"
  exec 7<>"$work/keys$round"
  "${as_user[@]}" script -qfec "${command[*]}" "$home/holder$round.log" <"$work/keys$round" >/dev/null 2>&1 &
  holder_pid=$!
  pids+=($holder_pid)
  sleep 2
  kill -0 "$holder_pid" 2>/dev/null || { echo "$holder did not start" >&2; fws_describe_failure >&2; exit 1; }

  "${as_user[@]}" "$work/app/$name" 2>"$work/program$round.err" &
  window_pid=$!
  pids+=($window_pid)
  # The start-up boxes, kept: no free port (the port scan says so, and so
  # does the stored port's open).
  box="$(fws_wait_window Error)"
  text="$(screen_text "$box")"
  grep -q "Нет свободного" <<<"$text" || { echo "the start-up box read: $text" >&2; exit 1; }
  for _ in $(seq 5); do
    answer "$box"
    sleep 1
    box=""
    for id in $(xdotool search --onlyvisible --name '^Error$' 2>/dev/null); do mapped "$id" && box="$id"; done
    [ -n "$box" ] || break
  done
  w="$(main_window)"
  sleep 1

  echo "$holder holds the port; step 1"
  xdotool mousemove --window "$w" 116 162 click 1
  progress="$(fws_wait_window 'Progress\.\.\.')"
  told=""
  for _ in $(seq 20); do
    text="$(screen_text "$progress")"
    holder_pids="$(pgrep -x "$holder" || true)"
    named=""
    grep -qi "$holder" <<<"$text" && named=yes
    for pid in $holder_pids; do grep -q "pid $pid" <<<"$text" && named=yes; done
    if grep -q "занят другой программой" <<<"$text" && [ -n "$named" ]; then told="$text"; break; fi
    sleep 0.5
  done
  if [ -z "$told" ]; then
    echo "the wait did not say that $holder holds the port; the screen read: $text" >&2
    fws_describe_failure >&2
    exit 1
  fi
  echo "the wait says: $told"
  [ -z "$(find "$home" -name '*.nstr')" ] || { echo "a backup was written while the port was held" >&2; exit 1; }

  # The other program quits; the step goes on by itself.
  pkill -TERM -P "$holder_pid" 2>/dev/null || true
  kill "$holder_pid" 2>/dev/null || true
  exec 7>&-
  info="$(fws_wait_window Information)"
  backup="$(find "$home" -name '*.nstr' | head -n1)"
  [ -s "$backup" ] || { echo "no backup after $holder quit" >&2; fws_describe_failure >&2; exit 1; }
  echo "backup after $holder quit: $(basename "$backup")"
  rm -f "$backup"
  answer "$info"

  # The window closes for the next round, as a day at the bench goes.
  for _ in $(seq 15); do
    xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
    xdotool key alt+F4
    for _ in $(seq 20); do kill -0 "$window_pid" 2>/dev/null || break 2; sleep 0.1; done
  done
  if kill -0 "$window_pid" 2>/dev/null; then echo "the window did not close" >&2; exit 1; fi
done
echo "a busy port was told and waited for, with picocom and with minicom"
