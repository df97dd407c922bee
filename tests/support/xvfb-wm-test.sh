#!/usr/bin/env bash
# Runs one test program on its own virtual X server with a real window
# manager (openbox), as on a desktop: windows get frames, are placed and
# listed by the window manager, and maximising is the window manager's work.
# A missing tool is a failure: scripts/install-deps installs them all.
set -u
for tool in Xvfb openbox xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing: run scripts/install-deps" >&2
    exit 1
  fi
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The server picks a free display number itself and writes it once it
# accepts connections.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
number=
read -r -t 30 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "the virtual X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY

# openbox with its packaged configuration, but without the user's own
# autostart or session files.
mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it announces itself on the root window.
for _ in $(seq 1 300); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    ready=1
    break
  fi
  if ! kill -0 "$wm_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "${ready:-}" ]; then
  echo "the window manager did not start:" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

"$@"
status=$?
exit "$status"
