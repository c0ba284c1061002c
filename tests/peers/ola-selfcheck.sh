#!/usr/bin/env bash
# Shows that the peers work on this machine, without the player: olad in a namespace of its own
# answers an ArtPoll from artnet-poll.js, sends Art-Net DMX to a node only once that node has
# claimed the universe in an ArtPollReply, and sends sACN that arrives across the veth; and
# sacn-send.js reaches a plain socket. Needs root (namespaces). Prints what it saw and timings.
#
#   tests/peers/ola-selfcheck.sh [--name NAME] [--net N]     (defaults kt-olachk, 65)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
ns_script=$here/../../scripts/ola-netns.sh
name=kt-olachk
net=65
while (($#)); do
  case $1 in
    --name) name=$2; shift 2 ;;
    --net) net=$2; shift 2 ;;
    *) echo "usage: $0 [--name NAME] [--net N]" >&2; exit 2 ;;
  esac
done
ola() { "$ns_script" --name "$name" --net "$net" "$@"; }

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ola down || true
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
Check() {  # Check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
  fi
}

# Waits up to SECONDS for a line matching PATTERN in FILE.
WaitFor() {
  local file=$1 pattern=$2 seconds=$3
  local deadline=$((SECONDS + seconds))
  until grep -q -- "$pattern" "$file" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# The "t" field of the first line matching PATTERN.
FirstT() { grep -m1 -- "$2" "$1" | sed -n 's/.*"t":\([0-9]*\).*/\1/p'; }

eval "$(ola up)"
echo "olad up in $KT_OLA_NS: olad at $KT_OLA_ADDR, this side $KT_OLA_HOST_ADDR"
Check "olad runs as a user other than root" \
  test "$(ps -o user= -p "$(cat "$KT_OLA_STATE/olad.pid")")" != root

# 1. OLA's Art-Net node answers an ArtPoll (by broadcast: it follows Art-Net 3 there).
node "$here/artnet-poll.js" --to "$KT_OLA_ADDR" --bind "$KT_OLA_HOST_ADDR" \
  --broadcast "$KT_OLA_BROADCAST" --count 1 --wait 5000 >"$work/poll.out" || true
Check "OLA answers ArtPoll with a 239-byte ArtPollReply naming itself" \
  grep -q "\"shortName\":\"OLA $name\".*\"length\":239\|\"length\":239.*\"shortName\":\"OLA $name\"" "$work/poll.out"
echo "   reply: $(grep -m1 '"reply"' "$work/poll.out" | cut -c1-160)..."

# 2. Art-Net output: nothing for a node that claims nothing, then data once it has claimed.
node "$here/artnet-node.js" --bind "$KT_OLA_HOST_ADDR" --broadcast "$KT_OLA_BROADCAST" \
  --universe 1 --silent >"$work/silent.out" &
pids+=($!)
WaitFor "$work/silent.out" '"listening".*255' 10
# Patching an output port makes OLA poll at once; without it the next poll is up to 10 s away.
ola patch artnet 0 1 >/dev/null
ola stream 1 10,20,30 10 1000 >/dev/null 2>&1 &
pids+=($!)
Check "patching an Art-Net output makes OLA poll (within 5 s)" WaitFor "$work/silent.out" '"poll"' 5
sleep 2  # the one fixed wait: how long a silent node is given to receive data it should not get
Check "no ArtDmx reaches a node that did not claim the universe" \
  bash -c "! grep -q '\"dmx\"' '$work/silent.out'"
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true

node "$here/artnet-node.js" --bind "$KT_OLA_HOST_ADDR" --broadcast "$KT_OLA_BROADCAST" \
  --universe 1 --changes-only >"$work/claim.out" &
pids+=($!)
WaitFor "$work/claim.out" '"listening".*255' 10
ola patch artnet 1 2 >/dev/null  # for the poll it triggers
Check "a node that claimed Port-Address 1 receives OLA universe 1 (within 15 s)" \
  WaitFor "$work/claim.out" '"dmx".*"universe":1,.*"values":\[10,20,30' 15
Check "OLA sends ArtDmx to that node by unicast" grep -q '"dmx".*"via":"unicast"' "$work/claim.out"
reply_t=$(FirstT "$work/claim.out" '"reply-sent"')
dmx_t=$(FirstT "$work/claim.out" '"dmx"')
echo "   first ArtDmx ${dmx_t:-?} ms after start, $((${dmx_t:-0} - ${reply_t:-0})) ms after our ArtPollReply"
polls=$(grep -c '"poll"' "$work/claim.out" || true)
echo "   polls seen so far: $polls"

# 3. E1.31 output: OLA universe 5 on E1.31 output port 0, multicast to 239.255.0.5.
ola patch e131 0 5 >/dev/null
ola priority e131 0 150 >/dev/null
node "$here/sacn-listen.js" --universe 5 --iface "$KT_OLA_HOST_ADDR" --changes-only >"$work/e131.out" &
pids+=($!)
WaitFor "$work/e131.out" '"listening"' 10
ola stream 5 11,22,33 10 1000 >/dev/null 2>&1 &
pids+=($!)
Check "OLA's E1.31 output arrives by multicast with priority 150 (within 15 s)" \
  WaitFor "$work/e131.out" '"sacn".*"priority":150.*"values":\[11,22,33' 15
echo "   $(grep -m1 '"sacn"' "$work/e131.out" | cut -c1-200)..."

# 4. The same with a plain socket: no package between the wire and the bytes.
python3 - "$KT_OLA_HOST_ADDR" >"$work/plain.out" <<'EOF' &
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 5568))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             socket.inet_aton("239.255.0.5") + socket.inet_aton(sys.argv[1]))
s.settimeout(15)
data, peer = s.recvfrom(1144)
print("from=%s universe=%d priority=%d slots=%s" % (peer[0], struct.unpack(">H", data[113:115])[0],
      data[108], ",".join(str(b) for b in data[126:129])), flush=True)
EOF
plain=$!
wait "$plain" || true
Check "a plain socket reads OLA's sACN: universe 5, slots 11,22,33" \
  grep -q 'universe=5 priority=150 slots=11,22,33' "$work/plain.out"

# 5. sacn-send.js to a plain socket in OLA's namespace, by multicast across the veth.
ola exec -- python3 - "$KT_OLA_ADDR" >"$work/plain2.out" <<'EOF' &
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 5568))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             socket.inet_aton("239.255.0.9") + socket.inet_aton(sys.argv[1]))
print("ready", flush=True)
s.settimeout(15)
while True:
    data, peer = s.recvfrom(1144)
    if struct.unpack(">H", data[113:115])[0] == 9:
        break
print("universe=9 priority=%d seq=%d name=%s slots=%s" % (data[108], data[111],
      data[44:108].rstrip(b"\0").decode(), ",".join(str(b) for b in data[126:129])), flush=True)
EOF
plain2=$!
WaitFor "$work/plain2.out" ready 10
node "$here/sacn-send.js" --universe 9 --values 1,2,3 --priority 42 --source-name selfcheck \
  --multicast-if "$KT_OLA_HOST_ADDR" --rate 20 --duration 3000 >/dev/null
wait "$plain2" || true
Check "sacn-send.js reaches a plain socket in the namespace by multicast" \
  grep -q 'universe=9 priority=42 seq=[0-9]* name=selfcheck slots=1,2,3' "$work/plain2.out"

echo "$passed passed, $failed failed"
((failed == 0))
