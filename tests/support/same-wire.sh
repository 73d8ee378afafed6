# Sourced by the end-to-end tests that run the same steps twice, on Linux and
# under Wine, and hold the two runs' traffic logs side by side.

# fws_same_wire LINUX_LOG WINDOWS_LOG: fails, showing where, unless both
# simulators logged the same bytes on the wire; says how many frames that was.
fws_same_wire() {
  if ! diff "$1" "$2" >"$2.diff"; then
    head -40 "$2.diff"
    echo "FAILED: the bytes on the wire differ"
    return 1
  fi
  echo "Same bytes on the wire: $(grep -c . "$2") logged frames."
}
