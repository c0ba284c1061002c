#!/usr/bin/env bash
# with-x.sh CMD...: runs CMD on the current X display when there is a working one; otherwise on a
# virtual one (Xvfb, 1280x720) with a window manager (openbox: the player's frameless window is
# maximized only by a manager that honours the standard hints). Returns CMD's status.
# shellcheck disable=SC2317  # the functions below are called through traps and wait_for
set -euo pipefail

if (($# == 0)); then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi

if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi

timeout_s=20
work=$(mktemp -d "${TMPDIR:-/tmp}/with-x.XXXXXX")
xvfb_pid=""
wm_pid=""

stop() {
  if [[ -n $1 ]] && kill "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$wm_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "with-x: $1" >&2
  for log in "$work"/*.log; do
    [[ -s $log ]] && sed "s|^|with-x: $(basename "$log" .log): |" "$log" >&2
  done
  exit 1
}

# wait_for DESCRIPTION COMMAND...: polls COMMAND until it succeeds or the time-out passes.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + timeout_s))
  until "$@"; do
    ((SECONDS < deadline)) || fail "$what did not come up within ${timeout_s} s"
    sleep 0.1
  done
}

# Xvfb picks a free display number itself and writes it to fd 3 once it accepts connections.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" </dev/null &
xvfb_pid=$!
display_known() {
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb exited"
  grep -q '[0-9]' "$work/display" 2>/dev/null
}
wait_for "Xvfb" display_known
DISPLAY=":$(tr -dc 0-9 <"$work/display")"
export DISPLAY
server_up() { xdpyinfo >/dev/null 2>&1; }
wait_for "Xvfb" server_up

openbox --sm-disable >"$work/openbox.log" 2>&1 </dev/null &
wm_pid=$!
# A manager that follows the standard hints announces itself on the root window.
wm_ready() {
  kill -0 "$wm_pid" 2>/dev/null || fail "openbox exited"
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
  [[ $check == *'window id'* ]]
}
wait_for "openbox" wm_ready

echo "with-x: started a virtual X display $DISPLAY (Xvfb 1280x720 with openbox)"
# CMD runs in the foreground so that Ctrl-C reaches it; a signal sent to this script alone is
# acted on once CMD has ended.
status=0
"$@" || status=$?
exit "$status"
