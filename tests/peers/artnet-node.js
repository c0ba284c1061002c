#!/usr/bin/env node
'use strict';
// A bare Art-Net node made of the artnet-protocol package's own packets: it answers ArtPoll with
// an ArtPollReply that claims one output Port-Address (or stays silent), and prints every ArtDmx
// that reaches it. It shows what a controller sends to a node that claimed a universe and to one
// that did not.

const dgram = require('node:dgram');
const { protocol } = require('artnet-protocol');
const { Emit, Fail, ParseNumber, ParseCommandLine } = require('./lib/common');

const USAGE = `usage: artnet-node.js --bind ADDR [options]

  --bind ADDR         the node's address: replies carry it, ArtDmx sent to it is heard
  --broadcast ADDR    also listen on this subnet broadcast address (Linux delivers broadcasts
                      only to sockets bound to it or to 0.0.0.0)
  --reuse             open the broadcast socket with SO_REUSEADDR, so that several stand-ins
                      share one broadcast address (a program without it cannot join them)
  --port N            Art-Net port (6454); replies go to the poller's address on this port
  --universe PA       15-bit Port-Address claimed by output port 0 (0)
  --short-name S      ("artnet-protocol")
  --long-name S       ("artnet-node.js stand-in")
  --silent            never answer ArtPoll (a node that claims nothing)
  --wait MS           exit after MS (0: until SIGTERM/SIGINT)
  --show N            slots printed for each ArtDmx (16)
  --changes-only      print an ArtDmx only when its universe or slots differ from the last one
`;

const OP_POLL = 0x2000;
const OP_DMX = 0x5000;

function Main() {
  const { values: v } = ParseCommandLine({
    bind: { type: 'string' },
    broadcast: { type: 'string' },
    reuse: { type: 'boolean' },
    port: { type: 'string' },
    universe: { type: 'string' },
    'short-name': { type: 'string' },
    'long-name': { type: 'string' },
    silent: { type: 'boolean' },
    wait: { type: 'string' },
    show: { type: 'string' },
    'changes-only': { type: 'boolean' },
  }, USAGE);

  let port;
  let universe;
  let wait;
  let show;
  try {
    if (!v.bind || v.bind === '0.0.0.0') throw new Error('--bind needs the node\'s own address');
    port = v.port !== undefined ? ParseNumber(v.port, '--port', 1, 65535) : 6454;
    universe = v.universe !== undefined ? ParseNumber(v.universe, '--universe', 0, 0x7fff) : 0;
    wait = v.wait !== undefined ? ParseNumber(v.wait, '--wait', 0) : 0;
    show = v.show !== undefined ? ParseNumber(v.show, '--show', 0, 512) : 16;
  } catch (e) {
    Fail(e.message);
  }

  const reply = new protocol.ArtPollReply(v.bind, port, 0, (universe >> 8) & 0x7f,
    (universe >> 4) & 0x0f, 0, 0, 1);
  reply.nameShort = v['short-name'] ?? 'artnet-protocol';
  reply.nameLong = v['long-name'] ?? 'artnet-node.js stand-in';
  reply.nodeReport = '#0001 [0001] stand-in node';
  // The package's encoder puts "output" in bit 7 as the protocol says (its decoder swaps them).
  reply.portInfo[0] = new protocol.PortInfo(false, true, 0);
  reply.outputUniverse[0] = universe & 0x0f;
  reply.bindIp = v.bind;
  reply.bindIndex = 1;
  const replyBytes = reply.encode();

  const sockets = [];
  let last = null;

  const OnMessage = (via, msg, rinfo) => {
    if (msg.length < 10 || msg.toString('latin1', 0, 8) !== 'Art-Net\0') return;
    const opcode = msg.readUInt16LE(8);
    const from = `${rinfo.address}:${rinfo.port}`;
    if (opcode === OP_POLL && msg.length >= 14) {
      const poll = protocol.decode(msg);
      Emit('poll', {
        from, via, length: msg.length, version: poll.protocolVersion, flags: msg[12],
        replyOnChange: poll.sendPollReplyOnChange,
        target: msg.length >= 18 && (msg[12] & 0x20) ? [msg.readUInt16BE(16), msg.readUInt16BE(14)] : null,
      });
      if (v.silent || rinfo.address === v.bind) return;
      sockets[0].send(replyBytes, port, rinfo.address, (err) => {
        if (err) Emit('error', { message: `reply to ${rinfo.address}: ${err.message}` });
        else Emit('reply-sent', { to: `${rinfo.address}:${port}`, length: replyBytes.length, universe });
      });
    } else if (opcode === OP_DMX && msg.length >= 18) {
      const dmx = protocol.decode(msg);
      const key = `${dmx.universe}:${dmx.data.join(',')}`;
      if (v['changes-only'] && key === last) return;
      last = key;
      Emit('dmx', {
        from, via, universe: dmx.universe, sequence: dmx.sequence, physical: dmx.physical,
        length: dmx.data.length, values: dmx.data.slice(0, show),
      });
    } else {
      Emit('packet', { from, via, opcode: `0x${opcode.toString(16)}`, length: msg.length });
    }
  };

  const Open = (address, via, reuseAddr) => {
    const socket = dgram.createSocket({ type: 'udp4', reuseAddr });
    socket.on('error', (err) => {
      Emit('error', { message: `${address}:${port}: ${err.message}` });
      process.exit(2);
    });
    socket.on('message', (msg, rinfo) => OnMessage(via, msg, rinfo));
    socket.bind(port, address, () => Emit('listening', { address, port }));
    sockets.push(socket);
  };

  Open(v.bind, 'unicast', false);
  if (v.broadcast) Open(v.broadcast, 'broadcast', !!v.reuse);

  const Finish = (reason) => {
    Emit('done', { reason });
    process.exit(0);
  };
  if (wait) setTimeout(() => Finish('wait'), wait);
  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => Finish(signal));
}

Main();
