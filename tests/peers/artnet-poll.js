#!/usr/bin/env node
'use strict';
// Polls Art-Net nodes (or programs one with ArtAddress) and prints every ArtPollReply that comes
// back as one JSON line, decoded by the artnet-protocol package.

const dgram = require('node:dgram');
const { protocol } = require('artnet-protocol');
const {
  Emit, Fail, ParseNumber, ParseCommandLine, RefuseLimitedBroadcast,
} = require('./lib/common');

const USAGE = `usage:
  artnet-poll.js [poll]   --to ADDR [options] [poll options]
  artnet-poll.js address  --to ADDR [options] [address options]
  artnet-poll.js listen   [options]

Sends one ArtPoll (or ArtAddress) from --bind:--listen-port to --to:--port, then prints every
ArtPollReply arriving on --bind:--listen-port for --wait ms. Nodes answer on UDP 6454 whatever
port the poll came from, so --listen-port stays 6454 unless the node under test does otherwise.

options:
  --to ADDR           unicast address of a node, or a subnet broadcast (255.255.255.255 refused)
  --port N            destination port (6454)
  --bind ADDR         local address to send from and listen on (0.0.0.0)
  --broadcast ADDR    also listen on this subnet broadcast address, for nodes that broadcast
                      their replies (Art-Net 3 style, OLA among them); each reply says "via"
  --listen-port N     local port (6454)
  --wait MS           how long to listen (3000)
  --count N           stop as soon as N replies arrived; exit 1 if fewer came within --wait
  --from ADDR         print only replies whose datagram came from ADDR
  --repeat MS         send the request again every MS while listening
  --all               also print other Art-Net packets that arrive (opcode and length)

poll options (Art-Net 4 ArtPoll, 22 bytes):
  --target LO-HI      targeted mode: Port-Address range (15-bit, decimal or 0x..)
  --reply-on-change   Flags bit 1: send a reply whenever node conditions change
  --diag              Flags bit 2: send diagnostics
  --flags N           raw Flags byte (replaces the three above)
  --version N         ProtVer (14)
  --short             the 14-byte poll of artnet-protocol as it is (no target fields)
  --raw HEX           send these bytes instead of a poll (malformed-packet tests)

address options (ArtAddress, 107 bytes; a field left out is sent as "no change"):
  --net N             NetSwitch, programmed (0x80 | N), N 0..127
  --sub N             SubSwitch, programmed (0x80 | N), N 0..15
  --swout N           SwOut[0], programmed (0x80 | N), N 0..15
  --net-byte B, --sub-byte B, --swout-byte B   the raw byte (e.g. 0x05: no programming bit)
  --short-name S      ShortName (17 characters at most)
  --long-name S       LongName (63 characters at most)
  --command C         none | cancel-merge | normal | mute | locate | reset-rx-flags | N (0xNN)
  --bind-index N      BindIndex (1)
  --acn-priority N    AcnPriority (255: no change)
`;

const OP_POLL = 0x2000;
const OP_POLL_REPLY = 0x2100;
const OP_ADDRESS = 0x6000;
const NO_CHANGE = 0x7f;
const COMMANDS = {
  none: 0x00, 'cancel-merge': 0x01, normal: 0x02, mute: 0x03, locate: 0x04, 'reset-rx-flags': 0x05,
};

function BuildPoll(v) {
  const version = v.version !== undefined ? ParseNumber(v.version, '--version', 0, 0xffff) : 14;
  // The package builds the 14-byte head; Art-Net 4's target range and ESTA/OEM codes follow.
  const head = new protocol.ArtPoll(version, !!v['reply-on-change'], !!v.diag, false, false, 0).encode();
  if (v.short) {
    if (v.target) throw new Error('--target needs the 22-byte poll: drop --short');
    return head;
  }
  const poll = Buffer.concat([head, Buffer.alloc(8)]);
  if (v.target) {
    const m = /^(.+?)-(.+)$/.exec(v.target);
    if (!m) throw new Error('--target: expected LO-HI');
    const lo = ParseNumber(m[1], '--target', 0, 0x7fff);
    const hi = ParseNumber(m[2], '--target', 0, 0x7fff);
    poll[12] |= 0x20;
    poll.writeUInt16BE(hi, 14);
    poll.writeUInt16BE(lo, 16);
  }
  if (v.flags !== undefined) poll[12] = ParseNumber(v.flags, '--flags', 0, 255);
  poll.writeUInt16BE(0x7ff0, 18);  // ESTA "prototype" manufacturer
  return poll;
}

// artnet-protocol has no ArtAddress: laid out by hand from the Art-Net 4 document.
function BuildAddress(v) {
  const p = Buffer.alloc(107);
  p.write('Art-Net\0', 0, 'ascii');
  p.writeUInt16LE(OP_ADDRESS, 8);
  p.writeUInt16BE(14, 10);
  const field = (name, max) => {
    if (v[`${name}-byte`] !== undefined) return ParseNumber(v[`${name}-byte`], `--${name}-byte`, 0, 255);
    if (v[name] !== undefined) return 0x80 | ParseNumber(v[name], `--${name}`, 0, max);
    return NO_CHANGE;
  };
  p[12] = field('net', 0x7f);
  p[13] = v['bind-index'] !== undefined ? ParseNumber(v['bind-index'], '--bind-index', 0, 255) : 1;
  if (v['short-name'] !== undefined) p.write(v['short-name'].slice(0, 17), 14, 17, 'latin1');
  if (v['long-name'] !== undefined) p.write(v['long-name'].slice(0, 63), 32, 63, 'latin1');
  p.fill(NO_CHANGE, 96, 100);  // SwIn[4]
  p.fill(NO_CHANGE, 100, 104);  // SwOut[4]
  p[100] = field('swout', 0x0f);
  p[104] = field('sub', 0x0f);
  p[105] = v['acn-priority'] !== undefined ? ParseNumber(v['acn-priority'], '--acn-priority', 0, 255) : 255;
  const c = v.command;
  p[106] = c === undefined ? 0 : (c in COMMANDS ? COMMANDS[c] : ParseNumber(c, '--command', 0, 255));
  return p;
}

function Bytes(buf, from, n) {
  return Array.from(buf.subarray(from, from + n));
}

// Names, addresses and switches come from the package's decoder; the bytes it gets wrong or
// folds into booleans (PortTypes swaps input and output, VersInfo is read little-endian,
// Status2 and GoodOutput become flags) are given raw, at their Art-Net 4 offsets.
function DescribeReply(msg) {
  const r = protocol.decode(msg);
  const swOut = r.outputUniverse.slice();
  return {
    length: msg.length,
    ip: r.ipAddress,
    port: r.port,
    version: msg.readUInt16BE(16),
    shortName: r.nameShort,
    longName: r.nameLong,
    nodeReport: r.nodeReport,
    netSwitch: r.netSwitch,
    subSwitch: r.subSwitch,
    swOut,
    swOut0: swOut[0],
    swIn: r.inputUniverse.slice(),
    portAddress: ((r.netSwitch & 0x7f) << 8) | ((r.subSwitch & 0x0f) << 4) | (swOut[0] & 0x0f),
    numPorts: r.numberOfPorts,
    portTypes: Bytes(msg, 174, 4),
    portTypes0: msg[174],
    goodInput: Bytes(msg, 178, 4),
    goodOutputA: Bytes(msg, 182, 4),
    goodOutputA0: msg[182],
    goodOutputB: msg.length >= 217 ? Bytes(msg, 213, 4) : null,
    oem: msg.readUInt16BE(20),
    estaMan: r.estaCode,
    status1: msg[23],
    acnPriority: msg[194],
    style: r.style,
    mac: r.macAddress,
    bindIp: r.bindIp,
    bindIndex: r.bindIndex,
    status2: msg[212],
    status3: msg.length >= 218 ? msg[217] : null,
  };
}

function Main() {
  const { values: v, positionals } = ParseCommandLine({
    to: { type: 'string' },
    port: { type: 'string' },
    bind: { type: 'string' },
    'listen-port': { type: 'string' },
    wait: { type: 'string' },
    count: { type: 'string' },
    from: { type: 'string' },
    broadcast: { type: 'string' },
    repeat: { type: 'string' },
    all: { type: 'boolean' },
    target: { type: 'string' },
    'reply-on-change': { type: 'boolean' },
    diag: { type: 'boolean' },
    flags: { type: 'string' },
    version: { type: 'string' },
    short: { type: 'boolean' },
    raw: { type: 'string' },
    net: { type: 'string' },
    sub: { type: 'string' },
    swout: { type: 'string' },
    'net-byte': { type: 'string' },
    'sub-byte': { type: 'string' },
    'swout-byte': { type: 'string' },
    'short-name': { type: 'string' },
    'long-name': { type: 'string' },
    command: { type: 'string' },
    'bind-index': { type: 'string' },
    'acn-priority': { type: 'string' },
  }, USAGE);

  const mode = positionals[0] || 'poll';
  let request = null;
  let port;
  let listenPort;
  let wait;
  let count;
  let repeat;
  try {
    if (!['poll', 'address', 'listen'].includes(mode) || positionals.length > 1) {
      throw new Error(`unknown mode "${positionals.join(' ')}"`);
    }
    port = v.port !== undefined ? ParseNumber(v.port, '--port', 1, 65535) : 6454;
    listenPort = v['listen-port'] !== undefined ? ParseNumber(v['listen-port'], '--listen-port', 0, 65535) : 6454;
    wait = v.wait !== undefined ? ParseNumber(v.wait, '--wait', 0) : 3000;
    count = v.count !== undefined ? ParseNumber(v.count, '--count', 1) : 0;
    repeat = v.repeat !== undefined ? ParseNumber(v.repeat, '--repeat', 10) : 0;
    if (mode !== 'listen') {
      if (!v.to) throw new Error('--to is required');
      RefuseLimitedBroadcast(v.to);
      if (v.raw !== undefined) {
        if (!/^([0-9a-f]{2})*$/i.test(v.raw.replace(/\s+/g, ''))) throw new Error('--raw: expected hex bytes');
        request = Buffer.from(v.raw.replace(/\s+/g, ''), 'hex');
      } else {
        request = mode === 'poll' ? BuildPoll(v) : BuildAddress(v);
      }
    }
  } catch (e) {
    Fail(e.message);
  }

  let replies = 0;
  let lastSend = 0;
  const bindAddress = v.bind || '0.0.0.0';
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: false });

  const Finish = (reason) => {
    Emit('done', { reason, replies });
    process.exit(count && replies < count ? 1 : 0);
  };

  const Send = () => {
    socket.send(request, port, v.to, (err) => {
      if (err) {
        Emit('error', { message: `send to ${v.to}:${port}: ${err.message}` });
        return;
      }
      lastSend = Date.now();
      Emit('sent', { kind: mode, to: v.to, port, length: request.length, hex: request.toString('hex') });
    });
  };

  // The socket a reply arrived on tells unicast from broadcast (a wildcard socket cannot).
  const OnMessage = (via, msg, rinfo) => {
    if (v.from && rinfo.address !== v.from) return;
    if (msg.length < 10 || msg.toString('latin1', 0, 8) !== 'Art-Net\0') return;
    const opcode = msg.readUInt16LE(8);
    const from = `${rinfo.address}:${rinfo.port}`;
    if (opcode !== OP_POLL_REPLY) {
      if (v.all) Emit('packet', { from, opcode: `0x${opcode.toString(16)}`, length: msg.length });
      return;
    }
    // The decoder reads up to Status3; anything shorter is reported, never decoded.
    if (msg.length < 218) {
      Emit('bad-reply', { from, length: msg.length, hex: msg.toString('hex') });
      return;
    }
    replies++;
    Emit('reply', { from, via, sinceSend: lastSend ? Date.now() - lastSend : null, ...DescribeReply(msg) });
    if (count && replies >= count) Finish('count');
  };

  const Listen = (s, address, via) => {
    s.on('error', (err) => {
      Emit('error', { message: `${address}:${listenPort}: ${err.message}` });
      process.exit(2);
    });
    s.on('message', (msg, rinfo) => OnMessage(via, msg, rinfo));
  };
  Listen(socket, bindAddress, bindAddress === '0.0.0.0' ? 'any' : 'unicast');
  if (v.broadcast) {
    const b = dgram.createSocket({ type: 'udp4', reuseAddr: false });
    Listen(b, v.broadcast, 'broadcast');
    b.bind(listenPort, v.broadcast, () => Emit('listening', { address: v.broadcast, port: listenPort }));
  }

  socket.bind(listenPort, bindAddress, () => {
    socket.setBroadcast(true);
    Emit('listening', { address: bindAddress, port: socket.address().port });
    if (request) {
      Send();
      if (repeat) setInterval(Send, repeat);
    }
    setTimeout(() => Finish('wait'), wait);
  });

  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => Finish(signal));
}

Main();
