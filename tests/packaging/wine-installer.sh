#!/usr/bin/env bash
# The Windows installer as a technician meets it, under Wine in a throwaway
# prefix on an X display (Xvfb): a silent install puts every program file in
# Program Files, a Start menu entry and an "Apps & features" entry that point
# at it; the installed window starts against fwservice-sim (mapped as COM29)
# and shows itself; a silent uninstall then leaves no program file, link or
# registry key behind, and keeps the user's settings and backups.
#   wine-installer.sh SETUP.exe NATIVE_BIN
set -euo pipefail
FWS_ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
setup="$(realpath "$1")"; native_bin="$2"
wine_run="$FWS_ROOT/scripts/wine-run"
export LC_ALL=C.UTF-8
for tool in Xvfb xdotool xwininfo "$native_bin/fwservice-sim"; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work="$(mktemp -d)"
prefix="$work/prefix"
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver
pids=()
cleanup() {
  local i
  WINEPREFIX="$prefix" "$server" -k >/dev/null 2>&1 || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" FWS_WINE_DISPLAY=1
# The prefix's Documents and Desktop lead into this home, not the real one.
export HOME="$work/home"
mkdir -p "$HOME"
wine() { "$wine_run" "$prefix" "$@"; }
wine cmd /c exit 0 >/dev/null 2>&1 || true
[ -d "$prefix/drive_c/users" ] || fail "no Wine prefix was made"

user_dir="$(ls -d "$prefix"/drive_c/users/*/ | grep -v /Public/ | head -n1)"
appdata="${user_dir}AppData/Roaming/fwservice"
documents="$(realpath "${user_dir}Documents")/fwservice"
mkdir -p "$appdata" "$documents"
printf '[RS232]\r\nPort=29\r\n' >"$appdata/fwservice.ini"
printf 'user backup' >"$documents/Настройки МК.nstr"

echo "-- silent install"
wine "$setup" /S >/dev/null 2>&1 || fail "the installer ended with status $?"
installed="$prefix/drive_c/Program Files/fwservice"
for f in fwservice.exe fwservice-cli.exe fwservice-sim.exe uninstall.exe README.txt Qt6Core.dll platforms/qwindows.dll; do
  [ -f "$installed/$f" ] || fail "$f is not installed"
done
(cd "$installed" && find . -type f | sort) >"$work/installed.list"

link="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Сервисная программа МК.lnk"
[ -f "$link" ] || fail "no Start menu entry: $(ls "$(dirname "$link")")"
python3 - "$link" <<'EOF' || fail "the Start menu entry does not lead to the installed window"
import sys
data = open(sys.argv[1], "rb").read()
target = "Program Files\\fwservice\\fwservice.exe"
if target.encode("utf-16-le") not in data and target.encode("latin-1") not in data:
    sys.exit(1)
EOF

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\fwservice'
# Exported to a file (UTF-16) rather than printed: the console would show the
# Cyrillic name in its own code page.
wine reg export "$key" 'C:\uninstall-key.reg' /reg:64 /y >/dev/null 2>&1 || fail "no uninstall entry in the registry"
iconv -f UTF-16 -t UTF-8 "$prefix/drive_c/uninstall-key.reg" | tr -d '\r' >"$work/key"
for value in '"DisplayName"="Сервисная программа МК"' '"DisplayVersion"="[0-9]' \
             '"UninstallString"=.*C:\\\\Program Files\\\\fwservice\\\\uninstall.exe' \
             '"DisplayIcon"=.*fwservice.exe' '"EstimatedSize"=dword:[0-9a-f]*[1-9a-f]'; do
  grep -q "$value" "$work/key" || { cat "$work/key"; fail "the uninstall entry lacks $value"; }
done

echo "-- the installed window, against the simulator on COM29"
mkfifo "$work/sim.port"
"$native_bin/fwservice-sim" --echo --demo-settings >"$work/sim.port" 2>/dev/null &
pids+=($!)
read -r word pty <"$work/sim.port"
[ "$word" = PORT ] || fail "the simulator did not start"
ln -sfn "$pty" "$prefix/dosdevices/com29"
# A copy of its settings beside it too, in case the folder is writable
# (Wine has no UAC; on Windows a user's copy goes to %APPDATA%).
cp "$appdata/fwservice.ini" "$installed/fwservice.ini"
wine "C:\\Program Files\\fwservice\\fwservice.exe" >/dev/null 2>&1 &
program=$!
window=""
for _ in $(seq 600); do
  window="$(xdotool search --onlyvisible --name '^BootLoader for ARM Holtek' 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the installed fwservice.exe showed no window"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key alt+F4
for _ in $(seq 200); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && fail "the installed window did not close"
rm -f "$prefix/dosdevices/com29"

echo "-- silent uninstall"
# The uninstaller copies itself away and runs from there: wait for its work.
wine "C:\\Program Files\\fwservice\\uninstall.exe" /S >/dev/null 2>&1 || true
for _ in $(seq 600); do [ -e "$installed/uninstall.exe" ] || break; sleep 0.1; done
while read -r f; do
  [ ! -e "$installed/$f" ] || fail "uninstall left $f"
done <"$work/installed.list"
[ ! -e "$link" ] || fail "uninstall left the Start menu entry"
if wine reg query "$key" /reg:64 >/dev/null 2>&1; then fail "uninstall left the registry key"; fi
[ -f "$appdata/fwservice.ini" ] || fail "uninstall took the user's settings file"
[ "$(cat "$documents/Настройки МК.nstr")" = "user backup" ] || fail "uninstall took the user's backup"
echo "Installed, started, uninstalled; the user's files are kept."
