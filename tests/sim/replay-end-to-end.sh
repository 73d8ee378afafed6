#!/usr/bin/env bash
# A failure recorded and replayed: fwservice-cli runs a command against
# fwservice-sim with staged faults and writes its trace; the same command
# then runs against fwservice-sim --replay of that trace and must end the
# same way (exit status, closing message, backup byte for byte) after the
# same requests. The same trace with what older traces lack taken out must
# replay too. Requests that leave the trace are reported with their place,
# and the replay goes on as a plain device, or stops with --strict.
#   replay-end-to-end.sh NATIVE_BIN DEMO_ROM
#   replay-end-to-end.sh NATIVE_BIN DEMO_ROM WINE_RUN PREFIX SIM_EXE
# With the last three the replays run in the Windows simulator under Wine on
# a COM port, one end of a linked pair of pseudo-terminals; the recordings
# are always made on Linux.
set -euo pipefail
bin="$(realpath "$1")"; rom="$(realpath "$2")"
wine_run="${3:-}"; prefix=""; sim_exe=""
if [ -n "$wine_run" ]; then prefix="$(realpath -m "$4")"; sim_exe="$5"; fi
com=26
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -z "$prefix" ] || rm -f "$prefix/dosdevices/com$com"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

sim_pid=""
port=""
# Starts a simulator whose first stdout line names its port: $1 a name for
# its files, the rest its command line.
start_sim() {
  local name="$1"; shift
  mkfifo "$work/$name.port"
  "$@" >"$work/$name.port" 2>"$work/$name.err" &
  sim_pid=$!
  pids+=("$sim_pid")
  local word=""
  read -r word port <"$work/$name.port" || true
  port="${port%$'\r'}"
  [ "$word" = PORT ] || fail "$name: the simulator did not start: $(cat "$work/$name.err")"
}

# Stops it; its exit status goes to sim_status.
stop_sim() {
  kill -INT "$sim_pid"
  sim_status=0
  wait "$sim_pid" || sim_status=$?
  sim_pid=""
}

if [ -n "$wine_run" ]; then
  command -v socat >/dev/null || fail "missing socat (scripts/deps.sh installs it)"
  "$wine_run" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
  socat pty,raw,echo=0,link="$work/device-end" pty,raw,echo=0,link="$work/program-end" 2>"$work/socat.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -e "$work/program-end" ] && break; sleep 0.1; done
  [ -e "$work/program-end" ] || fail "socat made no pair: $(cat "$work/socat.log")"
  ln -sfn "$(readlink "$work/device-end")" "$prefix/dosdevices/com$com"
fi

# Starts the replay of trace $2 (further replay options after it); sets the
# port the program opens.
start_replay() {
  local name="$1" trace="$2"; shift 2
  if [ -n "$wine_run" ]; then
    start_sim "$name" "$wine_run" "$prefix" "$sim_exe" --port "COM$com" --replay "Z:${trace//\//\\}" "$@"
    [ "$port" = "COM$com" ] || fail "$name: the Windows replay serves '$port'"
    port="$work/program-end"
  else
    start_sim "$name" "$bin/fwservice-sim" --replay "$trace" "$@"
  fi
}

# Runs fwservice-cli in its own folder $1 with --port $port, a trace and the
# command after it; leaves status, message (the last line that is not
# progress, the port named PORT) and requests (the trace's request lines
# without time and station) in that folder.
run_cli() {
  local dir="$work/$1"; shift
  mkdir -p "$dir"
  local status=0
  (cd "$dir" && "$bin/fwservice-cli" "$@" --port "$port" --timeout 15 --trace trace.txt >out.txt 2>&1) || status=$?
  echo "$status" >"$dir/status"
  grep -v '^  [0-9]* %' "$dir/out.txt" | tail -n 1 | sed "s|$port|PORT|g" >"$dir/message"
  grep -o ' request .*' "$dir/trace.txt" >"$dir/requests" || true
}

same_outcome() {  # $1 recorded, $2 replayed
  local a="$work/$1" b="$work/$2"
  cmp -s "$a/status" "$b/status" || fail "$2: exit status $(cat "$b/status"), recorded $(cat "$a/status")"
  cmp -s "$a/message" "$b/message" || fail "$2: message '$(cat "$b/message")', recorded '$(cat "$a/message")'"
  if [ -e "$a/backup.nstr" ] || [ -e "$b/backup.nstr" ]; then
    cmp "$a/backup.nstr" "$b/backup.nstr" || fail "$2: the backups differ"
  fi
  cmp -s "$a/requests" "$b/requests" ||
    fail "$2: other requests than recorded: $(diff "$a/requests" "$b/requests" | head -5)"
}

# name | simulator options | command | its outcome as recorded
cases=(
  "busy|--echo --demo-settings --fault busy:cmd=5:at=3:count=2|backup --out backup.nstr|0"
  "checksum|--echo --demo-settings --fault checksum:cmd=5:at=4|backup --out backup.nstr|0"
  "dropped|--echo --demo-settings --fault noreply:cmd=5:at=2:count=3|backup --out backup.nstr|4"
  "late-garbage-cut|--demo-settings --fault garbage:cmd=5:at=2 --fault cut:cmd=5:at=5|backup --port-type 0 --out backup.nstr|0"
  "page-write|--echo --fault status:at=2:count=3:b=3|flash $rom|4"
  "replug|--echo --demo-settings --replug 300 --link $work/replug.link|backup --out backup.nstr|0"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name sim_args command recorded <<<"$row"
  echo "-- $name: $command (fwservice-sim $sim_args)"
  # shellcheck disable=SC2086
  start_sim "$name.record" "$bin/fwservice-sim" $sim_args
  [ "$name" != replug ] || port="$work/replug.link"
  # shellcheck disable=SC2086
  run_cli "$name.record" $command
  stop_sim
  [ "$(cat "$work/$name.record/status")" = "$recorded" ] ||
    fail "$name: recorded with status $(cat "$work/$name.record/status"): $(cat "$work/$name.record/out.txt")"
  start_replay "$name.replay" "$work/$name.record/trace.txt"
  # shellcheck disable=SC2086
  run_cli "$name.replay" $command
  stop_sim
  [ "$sim_status" = 0 ] || fail "$name: the replay ended with $sim_status: $(cat "$work/$name.replay.err")"
  same_outcome "$name.record" "$name.replay"
  echo "   status $(cat "$work/$name.replay/status"): $(cat "$work/$name.replay/message")"
done

# The same failures as a trace without first-byte times and late bytes.
for name in dropped late-garbage-cut; do
  echo "-- $name from a trace of the older form"
  grep -v '^ *[0-9]* ms .* late ' "$work/$name.record/trace.txt" | sed 's/ (first byte at [0-9]* ms)$//' >"$work/$name.old.txt"
  ! grep -q 'first byte\| late ' "$work/$name.old.txt" || fail "the older form still has new records"
  start_replay "$name.old" "$work/$name.old.txt"
  # shellcheck disable=SC2086
  run_cli "$name.old" backup --out backup.nstr $([ "$name" = dropped ] || echo --port-type 0)
  stop_sim
  [ "$sim_status" = 0 ] || fail "$name: the older trace's replay ended with $sim_status"
  same_outcome "$name.record" "$name.old"
done

# A restore against a backup's trace: it reads the same blocks first, then
# its own requests begin. The report names the first one that differs.
expect_report() {  # $1 replay name, $2 the run against it
  local err="$work/$1.err" traced="$work/busy.record/requests" came="$work/$2/requests"
  tr -d '\r' <"$err" >"$err.lf"
  local n=1
  while [ "$(sed -n "${n}p" "$traced")" = "$(sed -n "${n}p" "$came")" ]; do n=$((n + 1)); done
  [ "$n" -gt 2 ] || fail "$2: the restore differs at once; the test wants a later difference"
  local expected received line
  expected="$(sed -n "${n}p" "$traced" | sed 's/^ request *//')"
  received="$(sed -n "${n}p" "$came" | sed 's/^ request *//')"
  line="$(grep -n ' request ' "$work/busy.record/trace.txt" | sed -n "${n}p" | cut -d: -f1)"
  grep -q "^fwservice-sim: запрос не совпал с записью: запрос $n из $(wc -l <"$traced") (строка $line записи, [0-9]* ms)\$" "$err.lf" ||
    fail "$1: no report of request $n: $(cat "$err.lf")"
  grep -qx "  ожидался: $expected" "$err.lf" || fail "$1: not the trace's request: $(cat "$err.lf")"
  grep -qx "  пришёл:   $received" "$err.lf" || fail "$1: not the request that came ($received): $(cat "$err.lf")"
  [ "$(grep -c 'не совпал' "$err.lf")" = 1 ] || fail "$1: more than the first difference reported"
}
echo "-- restore against the trace of a backup"
start_replay differ "$work/busy.record/trace.txt"
run_cli differ restore "$work/busy.record/backup.nstr"
stop_sim
[ "$sim_status" = 3 ] || fail "differ: the replay ended with $sim_status"
expect_report differ differ
# The plain device behind it took the rest: the restore wrote its blocks.
[ "$(wc -l <"$work/differ/requests")" -gt 10 ] || fail "differ: the plain device did not answer: $(cat "$work/differ/out.txt")"
echo "-- the same with --strict"
start_replay strict "$work/busy.record/trace.txt" --strict
run_cli strict restore "$work/busy.record/backup.nstr"
stop_sim
[ "$sim_status" = 3 ] || fail "strict: the replay ended with $sim_status"
expect_report strict strict
[ "$(cat "$work/strict/status")" = 4 ] || fail "strict: the restore ended with $(cat "$work/strict/status"), not as with a silent device"
grep -q "воспроизведение остановлено" "$work/strict.err" || fail "strict: the stop is not said"
echo "OK"
