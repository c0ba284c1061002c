#!/usr/bin/env bash
# Runs OLA's daemon (Debian's ola package) as a lighting controller on a host of its own: a
# network namespace joined to the caller's namespace by a veth pair, olad running there as an
# unprivileged user with a config directory of its own (Art-Net and E1.31 plugins only, both
# bound to the namespace's address).
#
#   scripts/ola-netns.sh up [--name NAME] [--net N]     namespace, veth, olad; waits until it answers
#   scripts/ola-netns.sh down [--name NAME]             stops olad, removes namespace, veth and state
#   scripts/ola-netns.sh env [--name NAME] [--net N]    prints the addresses (KEY=VALUE lines)
#   scripts/ola-netns.sh devices [--name NAME]          OLA's devices and ports (ola_dev_info)
#   scripts/ola-netns.sh patch artnet|e131 PORT UNIVERSE [--name NAME]
#                                                       patches an output port to an OLA universe
#   scripts/ola-netns.sh unpatch artnet|e131 PORT UNIVERSE [--name NAME]
#   scripts/ola-netns.sh priority e131 PORT VALUE [--name NAME]
#                                                       static sACN priority of an output port
#   scripts/ola-netns.sh dmx UNIVERSE VALUES [--name NAME]          one frame (ola_set_dmx)
#   scripts/ola-netns.sh stream UNIVERSE VALUES HZ SECONDS [--name NAME]
#                                                       frames at a rate (ola_streaming_client);
#                                                       SECONDS 0: until SIGTERM/SIGINT
#   scripts/ola-netns.sh exec [--name NAME] -- CMD...   runs CMD inside the namespace, as root
#
# Addresses, for --net N (default 64): the caller's side of the veth is 10.231.N.1/24, olad's
# side 10.231.N.2/24, broadcast 10.231.N.255. The veth is "NAME-h" on the caller's side and
# "NAME-o" inside the namespace. Different --name and --net values let runs go side by side;
# commands after "up" need only --name.
# Universe numbers are OLA's; its Art-Net port addresses follow the plugin's net/subnet (0/0)
# and the universe's low 4 bits, its E1.31 universes equal OLA's universe numbers.
#
# Environment: KT_OLA_USER (the user olad runs as: "olad", the ola package's system user, when it
# exists, else "kt-olad", created here), KT_OLA_TIMEOUT (seconds to wait for olad, 30),
# KT_OLA_STATE (state folder, ${TMPDIR:-/tmp}/NAME).
set -euo pipefail

name=kt-ola
net=
args=()
while (($#)); do
  case $1 in
    --name) name=$2; shift 2 ;;
    --net) net=$2; shift 2 ;;
    --) args+=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done
set -- "${args[@]}"
command=${1:-}
(($#)) && shift

if [[ ! $name =~ ^[a-z][a-z0-9-]{0,10}$ ]]; then
  echo "ola-netns: --name must be 1 to 11 lower-case letters, digits or '-' (interface names)" >&2
  exit 2
fi
state=${KT_OLA_STATE:-${TMPDIR:-/tmp}/$name}
# Commands after "up" find its --net in the state folder.
if [[ -z $net ]]; then
  if [[ $command != up && -f $state/net ]]; then net=$(cat "$state/net"); else net=64; fi
fi
if [[ ! $net =~ ^[0-9]+$ ]] || ((net > 255)); then
  echo "ola-netns: --net must be 0..255" >&2
  exit 2
fi

host_addr=10.231.$net.1
ola_addr=10.231.$net.2
broadcast=10.231.$net.255
host_if=$name-h
ola_if=$name-o
timeout=${KT_OLA_TIMEOUT:-30}

if ((EUID != 0)) && [[ $command != env ]]; then
  if command -v sudo >/dev/null; then
    exec sudo KT_OLA_USER="${KT_OLA_USER:-}" KT_OLA_TIMEOUT="$timeout" KT_OLA_STATE="$state" \
      "$0" --name "$name" --net "$net" "$command" "$@"
  fi
  echo "ola-netns: network namespaces need root (or sudo)" >&2
  exit 1
fi

in_ns() { ip netns exec "$name" "$@"; }

# Plugins olad 0.10.9 loads; all but Art-Net and E1.31 are switched off so that nothing probes
# serial ports, USB or other protocols.
other_plugins=(dummy espnet ftdidmx gpio karate kinet milinst opendmx openpixelcontrol osc
  pathport renard sandnet shownet spi stageprofi uartdmx usbdmx usbserial)

OlaUser() {
  local user=${KT_OLA_USER:-}
  if [[ -z $user ]]; then
    if getent passwd olad >/dev/null; then user=olad; else user=kt-olad; fi
  fi
  if ! getent passwd "$user" >/dev/null; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  fi
  echo "$user"
}

WriteConfig() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/ola-artnet.conf" <<EOF
enabled = true
ip = $ola_addr
short_name = OLA $name
long_name = OLA daemon in namespace $name
net = 0
subnet = 0
output_ports = 4
always_broadcast = false
use_limited_broadcast = false
use_loopback = false
EOF
  cat >"$dir/ola-e131.conf" <<EOF
enabled = true
ip = $ola_addr
cid = 6b74006f-6c61-4000-8000-$(printf '%012x' "$net")
dscp = 0
ignore_preview = true
input_ports = 5
output_ports = 5
prepend_hostname = false
revision = 0.46
draft_discovery = false
EOF
  local p
  for p in "${other_plugins[@]}"; do echo "enabled = false" >"$dir/ola-$p.conf"; done
}

Down() {
  if [[ -f $state/olad.pid ]]; then
    local pid
    pid=$(cat "$state/olad.pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  # Deleting the namespace deletes both ends of the veth.
  if [[ -e /run/netns/$name ]]; then ip netns delete "$name"; fi
  if ip link show "$host_if" >/dev/null 2>&1; then ip link delete "$host_if"; fi
  rm -rf "$state"
}

Ready() {
  in_ns ola_dev_info 2>/dev/null | grep -q 'ArtNet' && in_ns ola_dev_info 2>/dev/null | grep -q 'E1.31'
}

Up() {
  command -v olad >/dev/null || { echo "ola-netns: olad missing: run scripts/install-peers.sh" >&2; exit 1; }
  Down
  local user
  user=$(OlaUser)
  ip netns add "$name"
  ip link add "$host_if" type veth peer name "$ola_if"
  ip link set "$ola_if" netns "$name"
  ip addr add "$host_addr/24" broadcast "$broadcast" dev "$host_if"
  ip link set "$host_if" up
  in_ns ip link set lo up
  in_ns ip addr add "$ola_addr/24" broadcast "$broadcast" dev "$ola_if"
  in_ns ip link set "$ola_if" up
  # Multicast (sACN) inside the namespace leaves by the veth.
  in_ns ip route add 224.0.0.0/4 dev "$ola_if"

  mkdir -p "$state"
  echo "$net" >"$state/net"
  WriteConfig "$state/config"
  chown -R "$user" "$state/config"
  # olad refuses to run as root; setpriv drops to the user without a login shell or PAM. ip,
  # setpriv and env each exec the next, so $! is olad's own pid.
  ip netns exec "$name" setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    env HOME="$state/config" olad --config-dir "$state/config" --no-register-with-dns-sd \
    --log-level 3 </dev/null >"$state/olad.log" 2>&1 &
  echo $! >"$state/olad.pid"

  local deadline=$((SECONDS + timeout))
  until Ready; do
    if ! kill -0 "$(cat "$state/olad.pid")" 2>/dev/null; then
      echo "ola-netns: olad exited; its log:" >&2
      cat "$state/olad.log" >&2
      exit 1
    fi
    if ((SECONDS >= deadline)); then
      echo "ola-netns: olad did not answer within ${timeout}s; its log: $state/olad.log" >&2
      exit 1
    fi
    sleep 0.2
  done
  Env
}

Env() {
  echo "KT_OLA_NS=$name"
  echo "KT_OLA_HOST_IF=$host_if"
  echo "KT_OLA_HOST_ADDR=$host_addr"
  echo "KT_OLA_ADDR=$ola_addr"
  echo "KT_OLA_BROADCAST=$broadcast"
  echo "KT_OLA_STATE=$state"
  echo "KT_OLA_LOG=$state/olad.log"
}

# OLA numbers devices in the order plugins start; find them by name.
DeviceId() {
  local pattern
  case $1 in
    artnet) pattern='ArtNet' ;;
    e131) pattern='E1.31' ;;
    *) echo "ola-netns: protocol must be artnet or e131" >&2; exit 2 ;;
  esac
  in_ns ola_dev_info | sed -n "s/^Device \([0-9]*\): .*$pattern.*/\1/p" | head -n1
}

Patch() {
  local mode=$1 protocol=$2 port=$3 universe=$4 dev
  dev=$(DeviceId "$protocol")
  [[ -n $dev ]] || { echo "ola-netns: no $protocol device in olad" >&2; exit 1; }
  if [[ $mode == patch ]]; then
    in_ns ola_patch --device "$dev" --port "$port" --universe "$universe"
  else
    in_ns ola_patch --device "$dev" --port "$port" --universe "$universe" --unpatch
  fi
}

case $command in
  up) Up ;;
  down) Down ;;
  env) Env ;;
  devices) in_ns ola_dev_info ;;
  patch | unpatch)
    (($# == 3)) || { echo "usage: $0 $command artnet|e131 PORT UNIVERSE" >&2; exit 2; }
    Patch "$command" "$@"
    ;;
  priority)
    (($# == 3)) || { echo "usage: $0 priority e131 PORT VALUE" >&2; exit 2; }
    dev=$(DeviceId "$1")
    in_ns ola_set_priority --device "$dev" --port "$2" --override "$3"
    ;;
  dmx)
    (($# == 2)) || { echo "usage: $0 dmx UNIVERSE VALUES" >&2; exit 2; }
    in_ns ola_set_dmx --universe "$1" --dmx "$2"
    ;;
  stream)
    (($# == 4)) || { echo "usage: $0 stream UNIVERSE VALUES HZ SECONDS" >&2; exit 2; }
    frames=$(awk -v hz="$3" -v s="$4" 'BEGIN { printf "%d", hz * s }')
    pause=$(awk -v hz="$3" 'BEGIN { printf "%.4f", 1 / hz }')
    # SECONDS 0 streams until this script is stopped; stopping it stops the client too (the
    # frame loop then dies on its next write).
    for ((i = 0; frames == 0 || i < frames; i++)); do echo "$2"; sleep "$pause"; done |
      ip netns exec "$name" ola_streaming_client --universe "$1" &
    client=$!
    trap 'kill "$client" 2>/dev/null; wait "$client" 2>/dev/null; exit 0' TERM INT
    wait "$client"
    ;;
  exec)
    [[ ${1:-} == -- ]] && shift
    (($#)) || { echo "usage: $0 exec -- CMD..." >&2; exit 2; }
    in_ns "$@"
    ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
