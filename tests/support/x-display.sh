# Sourced by the tests that drive a window on an X display of their own
# (Xvfb with openbox): the display, and waiting for a window by its name.
# The caller has $work (a scratch folder) and a pids array, whose processes
# its cleanup ends.

# Starts Xvfb on a display number the server picks, and a window manager on
# it; exports DISPLAY and a runtime folder of the test's own.
fws_start_display() {
  exec 5>"$work/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$work/runtime"
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  # A window mapped while openbox is still starting may be left unmapped and
  # unmanaged (seen on a loaded machine): start nothing before it announces
  # itself on the root window.
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "openbox did not start within 10 s" >&2
  return 1
}

# Waits until a window named $1 (a pattern, anchored) is mapped; prints its
# id. After 120 s it shows what the display has, calls fws_describe_failure
# when the caller defines it, and fails.
fws_wait_window() {
  local name="$1" id
  for _ in $(seq 1200); do
    for id in $(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null); do
      if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  echo "no window \"$name\" after 120 s; the display has:" >&2
  xwininfo -root -tree 2>/dev/null | grep -v '(has no name)' | grep -v 'child' | head -40 >&2 || true
  if declare -F fws_describe_failure >/dev/null; then fws_describe_failure >&2; fi
  return 1
}

# The start of every window test: the tools it needs ($@, missing ones fail
# it), a scratch folder $work, the list pids of processes to end, in reverse
# order, when the test ends (the program and the simulators before the
# display server), and a display with its window manager.
fws_window_test() {
  local tool
  for tool in Xvfb openbox xdotool xwininfo "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
  done
  work="$(mktemp -d)"
  chmod 755 "$work"
  pids=()
  trap fws_end_window_test EXIT
  fws_start_display
  export QT_QPA_PLATFORM=xcb
}

fws_end_window_test() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; sleep 0.2; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# The ordinary user a window test runs the program as: root's tests run it as
# nobody, an ordinary user's as themselves, with a home and a runtime folder
# of its own. Sets uid, gid, home and the command prefix as_user.
fws_ordinary_user() {
  uid="$(id -u)"; gid="$(id -g)"
  if [ "$uid" = 0 ]; then uid=65534; gid=65534; fi
  home="$work/home"
  mkdir -p "$home" "$work/user-runtime"
  chmod 700 "$work/user-runtime"
  chown "$uid:$gid" "$home" "$work/user-runtime"
  as_user=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --
           env -i HOME="$home" DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$work/user-runtime"
               QT_QPA_PLATFORM=xcb PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm)
}

# fwservice-sim ($sim) as the ordinary user, so that its pseudo-terminal is
# theirs, with the options given; sets port.
fws_user_sim() { fws_user_sim_as "" "$@"; }

# As fws_user_sim, for one of several simulators: its output goes to
# $work/sim$1.out and .err, its pid is also in $sim_pid.
fws_user_sim_as() {
  local tag="$1"
  shift
  "${as_user[@]}" "$sim" "$@" >"$work/sim$tag.out" 2>"$work/sim$tag.err" &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 100); do grep -q '^PORT ' "$work/sim$tag.out" 2>/dev/null && break; sleep 0.1; done
  port="$(sed -n 's/^PORT //p' "$work/sim$tag.out")"
  [ -n "$port" ] || { echo "the simulator $tag gave no port" >&2; cat "$work/sim$tag.err" >&2; exit 1; }
}

# The program ($program) under the name $1 in a folder only root writes to,
# so that its settings go to the user's configuration folder, where the ini
# text $2 is put before the first start; sets name and config.
fws_user_program() {
  name="$1"
  mkdir "$work/app"
  cp "$program" "$work/app/$name"
  chmod 755 "$work/app" "$work/app/$name"
  config="$home/.config/$name"
  mkdir -p "$config"
  printf '%s' "$2" >"$config/$name.ini"
  chown -R "$uid:$gid" "$home/.config"
}
