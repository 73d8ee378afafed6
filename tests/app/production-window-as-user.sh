#!/usr/bin/env bash
# The production window as an ordinary user on a display with a window
# manager (Xvfb and openbox): four simulated devices paced at 19200 bit/s,
# one of which loses its cable in the middle of its download; F5 starts the
# line. The three others end with the firmware byte for byte, the fourth
# fails alone; the user's journal has four lines, the folder four backups.
#   production-window-as-user.sh FWSERVICE FWSERVICE_SIM FIRMWARE.rom
set -euo pipefail
program="$1"; sim="$2"; firmware="$3"
source "$(dirname "$0")/../support/x-display.sh"
fws_window_test setpriv python3
fws_ordinary_user
mkdir -p "$work/saved" "$work/out"
chown "$uid:$gid" "$work/saved" "$work/out"

# Four devices, the last one's cable pulled at its fifth page.
sims=()
ports=()
for n in 1 2 3 4; do
  fault=()
  [ "$n" = 4 ] && fault=(--fault hangup:cmd=20:at=5:pause=60000)
  fws_user_sim_as "$n" --echo --demo-settings --baud 19200 --power-cycle 2 \
    --program-out "$work/out/program$n.bin" "${fault[@]}"
  sims+=("$sim_pid")
  ports+=(--port "$port")
done

name="fwservice-production-$$"
mkdir "$work/app"
cp "$program" "$work/app/$name"
cp "$firmware" "$work/app/firmware.rom"
chmod 755 "$work/app" "$work/app/$name"
chmod 644 "$work/app/firmware.rom"
journal="$home/.local/share/fwservice/journal.jsonl"

fws_describe_failure() {
  echo "journal:"; cat "$journal" 2>/dev/null || true
  echo "program's messages:"; cat "$work/program.err" 2>/dev/null || true
}

"${as_user[@]}" "$work/app/$name" --production "$work/app/firmware.rom" "${ports[@]}" \
  --backup-dir "$work/saved" 2>"$work/program.err" &
window_pid=$!
pids+=($window_pid)
w="$(fws_wait_window 'Производство — firmware.rom')"
sleep 1
xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
xdotool key F5

# Four journal lines once every station has ended.
for _ in $(seq 1800); do
  [ -f "$journal" ] && [ "$(wc -l <"$journal")" -ge 4 ] && break
  sleep 0.1
done
[ -f "$journal" ] && [ "$(wc -l <"$journal")" -eq 4 ] || { echo "not four journal lines" >&2; fws_describe_failure >&2; exit 1; }

# The devices write their program memory as they stop.
for n in 0 1 2 3; do kill "${sims[n]}"; done
for n in 0 1 2 3; do wait "${sims[n]}" 2>/dev/null || true; done

pulled="$(printf '%s\n' "${ports[@]}" | grep -v -- '^--port$' | sed -n 4p)"
python3 - "$journal" "$pulled" "$work/saved" "$work/app/firmware.rom" "$work/out" <<'PY'
import json, os, sys
journal, pulled, saved, firmware, out = sys.argv[1:]
lines = [json.loads(l) for l in open(journal, encoding="utf-8")]
bad = []
done = [l for l in lines if l["result"] == "done"]
failed = [l for l in lines if l["result"] != "done"]
if len(done) != 3: bad.append(f"{len(done)} stations done, not 3")
if len(failed) != 1 or failed[0]["station"] != pulled:
    bad.append("not the pulled station alone failed: " + repr([(l["station"], l["result"]) for l in failed]))
elif not failed[0]["error"]:
    bad.append("the failed station's line gives no error")
backups = [f for f in os.listdir(saved) if f.endswith(".nstr")]
if len(backups) != 4: bad.append(f"{len(backups)} backups, not 4")
rom = open(firmware, "rb").read()
body = rom[: len(rom) - 7]
for n in (1, 2, 3):
    image = open(os.path.join(out, f"program{n}.bin"), "rb").read()
    if image != body: bad.append(f"device {n}: program memory differs from the firmware")
if bad:
    print("\n".join(bad), file=sys.stderr)
    sys.exit(1)
print("three stations byte-exact, the pulled one failed alone; four journal lines, four backups")
PY
