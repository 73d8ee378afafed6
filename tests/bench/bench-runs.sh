#!/bin/sh
# The benchmark still does what it is for, end to end: a small download over
# both unpaced links through the real core, each followed by the bare loop
# replaying the requests it heard, every result checked on the simulated
# device and written to the tables the chart is drawn from. Its speed is not
# judged here: that depends on the machine and on what else it is doing.
set -eu
bench="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
if ! "$bench" --out "$out" --only unpaced --pages 4 >"$out/stdout" 2>"$out/stderr"; then
  cat "$out/stderr" "$out/stdout"
  echo "fwservice-bench failed"
  exit 1
fi
for type in "type 1 (RS422)" "type 2 (RS485)"; do
  case="4 KiB download, unpaced link, $type"
  for row in "$case" "$case: the same requests, bare exchange loop (floor)"; do
    grep -F "| $row |" "$out/results.md" >/dev/null || { cat "$out/results.md"; echo "no row: $row"; exit 1; }
    grep -F "\"$row\"," "$out/results.csv" >/dev/null || { cat "$out/results.csv"; echo "no chart row: $row"; exit 1; }
  done
done
# The floor rows carry no targets; the program's rows do.
awk -F, 'NR > 1 && /bare exchange loop \(floor\)/ && ($(NF-1) != "" || $NF != "") { bad = 1 }
         NR > 1 && !/bare exchange loop \(floor\)/ && ($(NF-1) == "" || $NF == "") { bad = 1 }
         END { exit bad }' "$out/results.csv" || { cat "$out/results.csv"; echo "targets in the wrong rows"; exit 1; }
echo "benchmark ran; rows and checks in place"
