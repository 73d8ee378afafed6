#!/bin/sh
# One service cycle on a real device through fwservice-cli: identity, backup,
# then the backup written back with --verify. With FWS_DEVICE_FIRMWARE, that
# image is downloaded between the backup and the restore, as in the field.
# Exit 77 (skipped) when FWS_DEVICE names no port.
set -eu
cli=$1
if [ -z "${FWS_DEVICE:-}" ]; then
  echo "FWS_DEVICE is not set: no device on the bench, skipped"
  exit 77
fi
# The device is switched off and on by hand (or by the bench) at each wait.
timeout=${FWS_DEVICE_TIMEOUT:-120}
work=$(mktemp -d "${TMPDIR:-/tmp}/fws-device-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

run() {
  echo "+ fwservice-cli $*"
  "$cli" "$@" --port "$FWS_DEVICE" --timeout "$timeout"
}

run info
run backup --out "$work/backup.nstr"
"$cli" inspect "$work/backup.nstr"
if [ -n "${FWS_DEVICE_FIRMWARE:-}" ]; then
  run flash "$FWS_DEVICE_FIRMWARE"
fi
run restore "$work/backup.nstr" --verify
