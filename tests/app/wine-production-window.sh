#!/usr/bin/env bash
# The production window of fwservice.exe under Wine, as an ordinary user on a
# display with a window manager (Xvfb and openbox): four simulated devices
# paced at 19200 bit/s, whose settings change with the new firmware, on
# pseudo-terminals linked as COM21..COM24 of the user's Wine prefix; the last
# loses its cable in the middle of its download. The firmware and the
# backups are in a Cyrillic folder named by its Windows path, as an
# engineer's shortcut would name them. F5 starts the line. The three others
# end with the firmware byte for byte and their settings restored into the
# new layout, the fourth fails alone; the user's journal has four lines, the
# folder four backups.
#   wine-production-window.sh WINE_RUN PREFIX RUNTIME_DIR NATIVE_BIN FIRMWARE.rom
# PREFIX is a Wine prefix of this test's own, made for the user the test runs
# the program as (nobody under root) and kept for the next run. RUNTIME_DIR
# (the build's bin folder) holds fwservice.exe with its DLLs and plugins, of
# which a portable copy is made; NATIVE_BIN the Linux build's fwservice-sim.
set -euo pipefail
wine_run="$(realpath "$1")"; prefix="$(realpath -m "$2")"; runtime="$3"; native_bin="$4"; firmware="$5"
sim="$native_bin/fwservice-sim"
first_com=21
# Wine names its windows in the locale's encoding: xdotool finds the Cyrillic
# ones only in a UTF-8 locale.
export LC_ALL=C.UTF-8
for tool in "$sim" "$runtime/fwservice.exe"; do
  [ -f "$tool" ] || { echo "missing $tool"; exit 1; }
done
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=/usr/lib/wine/wineserver

source "$(dirname "$0")/../support/x-display.sh"
fws_window_test setpriv python3
fws_ordinary_user
# The user's own prefix: Wine refuses one that another user owns.
mkdir -p "$prefix"
[ "$(stat -c %u "$prefix")" = "$uid" ] || chown -R "$uid:$gid" "$prefix"
as_wine=("${as_user[@]}" FWS_WINE_DISPLAY=1)
stop_wine() { "${as_user[@]}" WINEPREFIX="$prefix" "$server" -k >/dev/null 2>&1 || true; }
end_test() {
  local n
  # Wine's processes first, while their display is still there.
  stop_wine
  fws_end_window_test
  for n in 1 2 3 4; do rm -f "$prefix/dosdevices/com$((first_com + n - 1))"; done
}
trap end_test EXIT
stop_wine
# The prefix's desktop process starts here, on this display, before any link
# goes into its devices folder.
"${as_wine[@]}" "$wine_run" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
[ -d "$prefix/dosdevices" ] || { echo "Wine made no prefix at $prefix"; exit 1; }

# The program's portable copy, the firmware and the backups' folder in a
# Cyrillic folder.
app="$work/Производство"
mkdir -p "$app/Копии" "$work/out"
cp "$runtime"/fwservice.exe "$runtime"/*.dll "$app/"
for sub in platforms styles translations; do [ -d "$runtime/$sub" ] && cp -r "$runtime/$sub" "$app/"; done
cp "$firmware" "$app/прошивка.rom"
chown -R "$uid:$gid" "$app/Копии" "$work/out"
chmod -R a+rX "$app"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Four devices, the last one's cable pulled at its fifth page: its
# pseudo-terminal closes under the program, and its COM link points nowhere.
sims=()
for n in 1 2 3 4; do
  fault=()
  [ "$n" = 4 ] && fault=(--fault hangup:cmd=20:at=5:pause=60000)
  fws_user_sim_as "$n" --echo --demo-settings --baud 19200 --power-cycle 2 \
    --program-out "$work/out/program$n.bin" "${fault[@]}"
  sims+=("$sim_pid")
  pty="$port"
  "${as_user[@]}" ln -sfn "$pty" "$prefix/dosdevices/com$((first_com + n - 1))"
done
pulled="COM$((first_com + 3))"

# The user's journal in the prefix's local application data, new for the run.
find "$prefix/drive_c/users" -path '*/fwservice/journal.jsonl' -delete 2>/dev/null || true
journal_path() { find "$prefix/drive_c/users" -ipath '*/AppData/Local/fwservice/journal.jsonl' 2>/dev/null | head -n1; }

fws_describe_failure() {
  local journal
  journal="$(journal_path)"
  echo "journal:"; [ -n "$journal" ] && cat "$journal"
  echo "program's messages:"; grep -v fixme "$work/program.err" 2>/dev/null | tail -20 || true
  for n in 1 2 3 4; do echo "simulator $n:"; tail -5 "$work/sim$n.err" 2>/dev/null || true; done
  # FWS_FAILURE_SHOT=file.png keeps a picture of the display for the reader.
  [ -z "${FWS_FAILURE_SHOT:-}" ] || import -window root "$FWS_FAILURE_SHOT" 2>/dev/null || true
}

started=$SECONDS
(cd "$app" && exec "${as_wine[@]}" "$wine_run" "$prefix" "$app/fwservice.exe" \
  --production "$(windows_path "$app/прошивка.rom")" --port "$first_com-$((first_com + 3))" \
  --backup-dir "$(windows_path "$app/Копии")") >"$work/program.err" 2>&1 &
window_pid=$!
pids+=($window_pid)
w="$(fws_wait_window 'Производство — прошивка.rom')"
sleep 1
xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
xdotool key F5

# Four journal lines once every station has ended.
journal=""
for _ in $(seq 1800); do
  journal="$(journal_path)"
  [ -n "$journal" ] && [ "$(wc -l <"$journal")" -ge 4 ] && break
  sleep 0.1
done
[ -n "$journal" ] && [ "$(wc -l <"$journal")" -eq 4 ] || { echo "not four journal lines" >&2; fws_describe_failure >&2; exit 1; }
echo "four stations ended $((SECONDS - started)) s after the start"

# Escape closes the window. A station writes its journal line just before
# its thread ends, so an Escape right after the last line may still find it
# running: the window then asks first («Производство»), Escape answers No,
# and the next Escape finds every station ended.
close_window() {
  local attempt question
  for attempt in 1 2 3 4 5; do
    xdotool windowactivate --sync "$w" >/dev/null 2>&1 || true
    xdotool key Escape
    for _ in $(seq 30); do kill -0 "$window_pid" 2>/dev/null || return 0; sleep 0.1; done
    question="$(xdotool search --name '^Производство$' 2>/dev/null | head -1)"
    if [ -n "$question" ]; then
      xdotool windowactivate --sync "$question" >/dev/null 2>&1 || true
      xdotool key Escape
      sleep 0.5
    fi
  done
  return 1
}
close_window || { echo "the window did not close on Escape" >&2; fws_describe_failure >&2; exit 1; }

# The devices write their program memory as they stop.
for n in 0 1 2 3; do kill "${sims[n]}"; done
for n in 0 1 2 3; do wait "${sims[n]}" 2>/dev/null || true; done

python3 - "$journal" "$pulled" "$app/Копии" "$app/прошивка.rom" "$work/out" <<'PY'
import hashlib, json, os, sys
journal, pulled, saved, firmware, out = sys.argv[1:]
lines = [json.loads(l) for l in open(journal, encoding="utf-8")]
bad = []
done = [l for l in lines if l["result"] == "done"]
failed = [l for l in lines if l["result"] != "done"]
if len(done) != 3: bad.append(f"{len(done)} stations done, not 3")
if not all(l["firmware"]["file"].endswith("прошивка.rom") for l in lines):
    bad.append("the journal names another firmware file: " + repr([l["firmware"] for l in lines]))
if len(failed) != 1 or failed[0]["station"] != pulled:
    bad.append("not the pulled station alone failed: " + repr([(l["station"], l["result"]) for l in failed]))
elif "Нет связи" not in (failed[0]["error"] or ""):
    bad.append(f"the failed station's line does not say the device was lost: {failed[0]['error']!r}")
elif [(s["step"], s["outcome"]) for s in failed[0]["steps"]][:1] != [("backup", "done")] or \
        [s["step"] for s in failed[0]["steps"]][1:] != ["flash"] or failed[0]["steps"][1]["outcome"] == "done":
    bad.append(f"the failed station's steps are not a backup done and a download failed: {failed[0]['steps']}")
for l in done:
    steps = [(s["step"], s["outcome"]) for s in l["steps"]]
    if steps != [("backup", "done"), ("flash", "done"), ("restore", "done")]:
        bad.append(f"{l['station']}: steps {steps}")
    named = (l["backup"] or {}).get("file", "")
    if not named.startswith("Z:\\") or "\\Копии\\" not in named:
        bad.append(f"{l['station']}: backup named {named!r}, not in the folder given")
    else:
        kept = os.path.join(saved, named.rsplit("\\", 1)[1])
        if not os.path.isfile(kept) or hashlib.sha256(open(kept, "rb").read()).hexdigest() != l["backup"]["sha256"]:
            bad.append(f"{l['station']}: the backup {kept} is not the one the journal gives the SHA-256 of")
backups = [f for f in os.listdir(saved) if f.endswith(".nstr")]
if len(backups) != 4: bad.append(f"{len(backups)} backups, not 4: {backups}")
rom = open(firmware, "rb").read()
body = rom[: len(rom) - 7]
for n in (1, 2, 3):
    image = open(os.path.join(out, f"program{n}.bin"), "rb").read()
    if image != body: bad.append(f"device {n}: program memory differs from the firmware")
if bad:
    print("\n".join(bad), file=sys.stderr)
    sys.exit(1)
print(f"three stations byte-exact, {pulled} failed alone ({failed[0]['error']}); four journal lines, four backups")
PY
