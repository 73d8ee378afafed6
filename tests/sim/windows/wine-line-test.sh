#!/usr/bin/env bash
# Runs the tests of the simulator's line under Wine on a linked pair of
# pseudo-terminals (socat), mapped into the Wine prefix as two COM ports.
#   wine-line-test.sh WINE_RUN PREFIX TEST_EXE
set -euo pipefail
wine_run="$1"; prefix="$(realpath -m "$2")"; test_exe="$3"
device=21; program=22
work="$(mktemp -d)"
socat_pid=""
cleanup() {
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; wait "$socat_pid" 2>/dev/null || true; fi
  rm -f "$prefix/dosdevices/com$device" "$prefix/dosdevices/com$program"
  rm -rf "$work"
}
trap cleanup EXIT
command -v socat >/dev/null || { echo "missing socat (scripts/deps.sh installs it)"; exit 1; }

# The prefix must exist before a link goes into it.
"$wine_run" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
socat pty,raw,echo=0,link="$work/device" pty,raw,echo=0,link="$work/program" 2>"$work/socat.log" &
socat_pid=$!
for _ in $(seq 100); do [ -e "$work/device" ] && [ -e "$work/program" ] && break; sleep 0.1; done
[ -e "$work/program" ] || { echo "socat made no pair: $(cat "$work/socat.log")"; exit 1; }
ln -sfn "$(readlink "$work/device")" "$prefix/dosdevices/com$device"
ln -sfn "$(readlink "$work/program")" "$prefix/dosdevices/com$program"
FWS_TEST_DEVICE_PORT="COM$device" FWS_TEST_PROGRAM_PORT="COM$program" "$wine_run" "$prefix" "$test_exe"
