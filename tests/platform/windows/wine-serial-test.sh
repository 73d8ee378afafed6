#!/usr/bin/env bash
# Runs the Windows serial layer's tests under Wine against a looped-back
# pseudo-terminal, mapped into the Wine prefix as COM$PORT.
#   wine-serial-test.sh WINE_RUN PREFIX TEST_EXE
set -euo pipefail
wine_run="$1"; prefix="$(realpath -m "$2")"; test_exe="$3"
port=19
here="$(cd "$(dirname "$0")" && pwd)"

# The prefix must exist before a link goes into it.
"$wine_run" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true

coproc LOOP { exec python3 "$here/pty_loopback.py"; }
trap 'exec {LOOP[1]}>&-; wait "$LOOP_PID" 2>/dev/null || true; rm -f "$prefix/dosdevices/com$port"' EXIT
read -r pty <&"${LOOP[0]}"
ln -sfn "$pty" "$prefix/dosdevices/com$port"
FWS_TEST_COM_PORT=$port "$wine_run" "$prefix" "$test_exe"
