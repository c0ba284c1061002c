#!/usr/bin/env bash
# user_unit_test.sh UNIT PLAYER: the systemd user unit, run by a real user manager, starts the
# player, starts it again when it is killed (SIGKILL) or crashes (SIGSEGV), and leaves it ended
# when it closes by itself (Esc in the normal window) or is asked to stop (SIGTERM, as systemd's
# own stop sends): both end it with exit status 0. Needs root, an X display and
# systemd; exits 77 (skipped) without them.
#
# A user manager needs systemd as PID 1 (it looks for /run/systemd/system). Where PID 1 is
# something else (a container), it runs here inside a mount namespace of its own with that
# folder on a private tmpfs, which nothing outside the namespace sees.
set -euo pipefail

unit=$1
player=$2
skip() {
  echo "SKIPPED: $*"
  exit 77
}
((EUID == 0)) || skip "needs root (unshare)"
[[ -n ${DISPLAY:-} ]] || skip "needs an X display (run under scripts/with-x.sh)"
[[ -x /lib/systemd/systemd ]] || skip "systemd is not installed"
command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"

if [[ -z ${KT_UNIT_WORK:-} ]]; then
  work=$(mktemp -d /tmp/kt-unit.XXXXXX)
  status=0
  KT_UNIT_WORK=$work unshare -m --propagation private "$0" "$@" || status=$?
  rm -rf "$work"
  exit "$status"
fi
work=$KT_UNIT_WORK
mount -t tmpfs kt-unit /run/systemd 2>/dev/null || { mkdir -p /run/systemd && mount -t tmpfs kt-unit /run/systemd; }
mkdir -p /run/systemd/system

export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/systemd/user" "$work/videos"
chmod 700 "$XDG_RUNTIME_DIR"

# The installed unit with the program of this build and a settings file of the test's own.
printf '[an]\nport=%s\n' $((20000 + RANDOM % 20000)) >"$work/kt.ini"
sed -e "s|^ExecStart=.*|ExecStart=$player --media-dir $work/videos --settings $work/kt.ini|" \
  "$unit" >"$XDG_CONFIG_HOME/systemd/user/korvane-tessaly.service"
grep -q '^Restart=always' "$XDG_CONFIG_HOME/systemd/user/korvane-tessaly.service"
systemd-analyze --user verify "$XDG_CONFIG_HOME/systemd/user/korvane-tessaly.service"

/lib/systemd/systemd --user --log-target=console >"$work/manager.log" 2>&1 &
manager=$!
stop_manager() {
  kill "$manager" 2>/dev/null || true
  wait "$manager" 2>/dev/null || true
}
trap stop_manager EXIT

fail() {
  echo "FAILED: $*"
  systemctl --user status korvane-tessaly --no-pager 2>&1 | head -20 || true
  tail -20 "$work/manager.log"
  exit 1
}
# wait_until DESCRIPTION COMMAND...: polls for up to 60 s.
wait_until() {
  local what=$1
  shift
  local deadline=$((SECONDS + 60))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "$what"
    sleep 0.2
  done
}
manager_up() { [[ $(systemctl --user is-system-running 2>/dev/null) == running ]]; }
wait_until "the user manager did not come up" manager_up

# What a graphical session does for its user manager.
systemctl --user set-environment DISPLAY="$DISPLAY"
systemctl --user enable korvane-tessaly
[[ -L $XDG_CONFIG_HOME/systemd/user/graphical-session.target.wants/korvane-tessaly.service ]] ||
  fail "enable did not hook the unit to graphical-session.target"

main_pid() { systemctl --user show -p MainPID --value korvane-tessaly; }
window_of() { xdotool search --onlyvisible --pid "$1" --name 'Korvane Tessaly'; }
running_with_window() {
  local pid
  pid=$(main_pid)
  [[ $pid != 0 ]] && window_of "$pid"
}
new_pid() { local pid; pid=$(main_pid); [[ $pid != 0 && $pid != "$1" ]] && window_of "$pid"; }

systemctl --user start korvane-tessaly
wait_until "the unit did not start the player" running_with_window
first=$(main_pid)
echo "started: pid $first"

for signal in KILL SEGV; do
  before=$(main_pid)
  kill -s "$signal" "$before"
  wait_until "the player killed with SIG$signal was not started again" new_pid "$before"
  echo "SIG$signal: pid $before ended, pid $(main_pid) started with a window"
done
restarts=$(systemctl --user show -p NRestarts --value korvane-tessaly)
((restarts == 2)) || fail "NRestarts is $restarts, expected 2"

# Esc leaves full screen, Esc again closes the program: exit status 0, which stays ended.
pid=$(main_pid)
win=$(window_of "$pid" | head -n 1)
root_size=$(xdotool getdisplaygeometry | tr ' ' x)
window_size() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p'; }
normal() { [[ $(window_size) != "$root_size" ]]; }
xdotool windowactivate --sync "$win" key Escape
wait_until "Esc did not leave full screen" normal
xdotool windowactivate --sync "$win" key Escape
stopped() { [[ $(systemctl --user show -p ActiveState --value korvane-tessaly) == inactive ]]; }
wait_until "the player closed with Esc was not left ended" stopped
# A restart to come would show as "activating (auto-restart)"; dead means none is scheduled.
sub=$(systemctl --user show -p SubState --value korvane-tessaly)
result=$(systemctl --user show -p ExecMainStatus --value korvane-tessaly)
[[ $sub == dead && $result == 0 ]] || fail "a clean close (status $result, $sub) is restarted"

# SIGTERM from outside is a request to close: status 0, and it stays ended.
systemctl --user start korvane-tessaly
wait_until "the unit did not start the player again" running_with_window
pid=$(main_pid)
kill -s TERM "$pid"
wait_until "the player sent SIGTERM did not end" stopped
sub=$(systemctl --user show -p SubState --value korvane-tessaly)
result=$(systemctl --user show -p ExecMainStatus --value korvane-tessaly)
[[ $sub == dead && $result == 0 ]] || fail "SIGTERM (status $result, $sub) was not a clean stop"
echo "PASS: the user unit restarts a killed or crashed player (SIGKILL, SIGSEGV) and leaves one" \
  "closed by Esc or stopped by SIGTERM"
