#!/usr/bin/env node
'use strict';
// Prints the sACN (E1.31) packets of some universes as JSON lines, parsed by the e131 package:
// the receiving end for checking a source (ours or OLA's) without the player.

const dgram = require('node:dgram');
// The package's index exports only its client and server; the packet and group helpers live here.
const e131 = require('e131/lib/e131');
const { Emit, Fail, ParseNumber, ParseCommandLine } = require('./lib/common');

const USAGE = `usage: sacn-listen.js --universe N[,N...] [options]

  --universe LIST     universes whose groups 239.255.hi.lo are joined (1..63999)
  --iface ADDR        interface address the groups are joined on (required unless --no-join)
  --no-join           join nothing: unicast only
  --port N            (5568)
  --wait MS           exit after MS (0: until SIGTERM/SIGINT)
  --count N           exit after N packets; exit 1 if fewer came within --wait
  --show N            slots printed for each packet (16)
  --changes-only      print a packet only when its source, universe, options or slots differ
`;

function Main() {
  const { values: v } = ParseCommandLine({
    universe: { type: 'string' },
    iface: { type: 'string' },
    'no-join': { type: 'boolean' },
    port: { type: 'string' },
    wait: { type: 'string' },
    count: { type: 'string' },
    show: { type: 'string' },
    'changes-only': { type: 'boolean' },
  }, USAGE);

  let universes;
  let port;
  let wait;
  let count;
  let show;
  try {
    if (v.universe === undefined) throw new Error('--universe is required');
    if (!v.iface && !v['no-join']) throw new Error('--iface is required to join groups');
    universes = v.universe.split(',').map((u) => ParseNumber(u, '--universe', 1, 63999));
    port = v.port !== undefined ? ParseNumber(v.port, '--port', 1, 65535) : 5568;
    wait = v.wait !== undefined ? ParseNumber(v.wait, '--wait', 0) : 0;
    count = v.count !== undefined ? ParseNumber(v.count, '--count', 1) : 0;
    show = v.show !== undefined ? ParseNumber(v.show, '--show', 0, 512) : 16;
  } catch (e) {
    Fail(e.message);
  }

  // Bound to the wildcard: a socket bound to an interface address misses multicast on Linux.
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  let packets = 0;
  const last = new Map();

  const Finish = (reason) => {
    Emit('done', { reason, packets });
    process.exit(count && packets < count ? 1 : 0);
  };

  socket.on('error', (err) => {
    Emit('error', { message: err.message });
    process.exit(2);
  });

  socket.on('message', (msg, rinfo) => {
    const from = `${rinfo.address}:${rinfo.port}`;
    if (msg.length < 126) {
      Emit('bad-packet', { from, length: msg.length });
      return;
    }
    const packet = new e131.Packet(msg);
    const error = packet.validate();
    if (error !== packet.ERR_NONE) {
      Emit('bad-packet', { from, length: msg.length, error });
      return;
    }
    const universe = packet.getUniverse();
    if (!universes.includes(universe)) return;
    const slots = Array.from(packet.getSlotsData());
    const fields = {
      from,
      universe,
      sourceName: packet.getSourceName().replace(/\0.*$/s, ''),
      cid: packet.getCID().toString('hex'),
      priority: packet.getPriority(),
      seq: packet.getSequenceNumber(),
      preview: packet.getOption(packet.Options.PREVIEW),
      terminated: packet.getOption(packet.Options.TERMINATED),
      startCode: msg[125],
      slots: slots.length,
      values: slots.slice(0, show),
    };
    const key = `${from}|${universe}|${fields.preview}|${fields.terminated}|${slots.join(',')}`;
    packets++;
    if (!(v['changes-only'] && last.get(`${from}|${universe}`) === key)) {
      last.set(`${from}|${universe}`, key);
      Emit('sacn', fields);
    }
    if (count && packets >= count) Finish('count');
  });

  socket.bind(port, '0.0.0.0', () => {
    if (!v['no-join']) {
      for (const u of universes) socket.addMembership(e131.getMulticastGroup(u), v.iface);
    }
    Emit('listening', {
      port, groups: v['no-join'] ? [] : universes.map(e131.getMulticastGroup), iface: v.iface ?? null,
    });
  });

  if (wait) setTimeout(() => Finish('wait'), wait);
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => Finish(signal));
}

Main();
