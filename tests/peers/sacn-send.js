#!/usr/bin/env node
'use strict';
// An sACN (E1.31) source: data packets built by the e131 package, at a rate, with a chosen
// priority, source name, CID and sequence numbering, then stream-terminated packets.

const crypto = require('node:crypto');
const dgram = require('node:dgram');
const readline = require('node:readline');
// The package's index exports only its client and server; the packet and group helpers live here.
const e131 = require('e131/lib/e131');
const {
  Emit, Fail, ParseNumber, ParseValues, ParseCommandLine, RefuseLimitedBroadcast,
} = require('./lib/common');

const USAGE = `usage: sacn-send.js --universe N [options]

what is sent:
  --universe N        1..63999 (others only with --unicast: the field is written raw)
  --values LIST       slot values from --channel on: "255,0,10", "7x128" repeats (all 0)
  --channel N         first slot of --values (1)
  --slots N           slots in each packet, 1..512 (512)
  --priority N        0..200 (100); up to 255 for out-of-range tests
  --source-name S     ("sacn-send.js")
  --cid HEX           32 hex digits or a UUID (an MD5 of the source name, so that a source
                      started again under the same name is the same source)
  --preview           set the Preview_Data option on every data packet
  --start-code N      DMX start code (0)

when:
  --rate HZ           data packets per second (20)
  --duration MS       stop after MS (1000); 0: until SIGTERM/SIGINT or "terminate" on stdin
  --count N           stop after N data packets (instead of --duration)
  --seq-start N       first sequence number (0)
  --seq-step N        added after each packet (1); 0 repeats one number, -1 counts down
  --frames LIST       "SEQ:VALUES;SEQ:VALUES;..." each frame sent once, in order, at --rate,
                      with its own sequence number ("VALUES" alone takes the next number)
  --terminate N       stream-terminated packets sent at the end (3); 0: just go silent
  --stdin             read commands from stdin: "values LIST", "priority N", "terminate"
                      (end with termination), "stop" (end silently), "pause", "resume"

where (multicast 239.255.hi.lo unless --unicast is given; both with --multicast):
  --multicast         send to the universe's group
  --unicast ADDR      send to this address (may be repeated)
  --multicast-if ADDR interface address that multicast leaves by (required for multicast)
  --bind ADDR         source address (0.0.0.0)
  --port N            destination port (5568)
  --ttl N             multicast TTL (1)
  --verbose           a line for every packet sent (else the first, then a summary)
`;

function ParseCid(text, sourceName) {
  if (text === undefined) return crypto.createHash('md5').update(sourceName).digest();
  const hex = text.replace(/-/g, '');
  if (!/^[0-9a-f]{32}$/i.test(hex)) throw new Error('--cid: expected 32 hex digits');
  return Buffer.from(hex, 'hex');
}

function ParseFrames(text, channel) {
  return text.split(';').map((s) => s.trim()).filter(Boolean).map((frame) => {
    const m = /^([^:]+):(.*)$/.exec(frame);
    return m
      ? { seq: ParseNumber(m[1], '--frames sequence', 0, 255), values: ParseValues(m[2], '--frames') }
      : { seq: null, values: ParseValues(frame, '--frames') };
  }).map((f) => ({ ...f, channel }));
}

function Main() {
  const { values: v } = ParseCommandLine({
    universe: { type: 'string' },
    values: { type: 'string' },
    channel: { type: 'string' },
    slots: { type: 'string' },
    priority: { type: 'string' },
    'source-name': { type: 'string' },
    cid: { type: 'string' },
    preview: { type: 'boolean' },
    'start-code': { type: 'string' },
    rate: { type: 'string' },
    duration: { type: 'string' },
    count: { type: 'string' },
    'seq-start': { type: 'string' },
    'seq-step': { type: 'string' },
    frames: { type: 'string' },
    terminate: { type: 'string' },
    stdin: { type: 'boolean' },
    multicast: { type: 'boolean' },
    unicast: { type: 'string', multiple: true },
    'multicast-if': { type: 'string' },
    bind: { type: 'string' },
    port: { type: 'string' },
    ttl: { type: 'string' },
    verbose: { type: 'boolean' },
  }, USAGE);

  const cfg = {};
  try {
    if (v.universe === undefined) throw new Error('--universe is required');
    cfg.universe = ParseNumber(v.universe, '--universe', 0, 65535);
    const unicast = v.unicast || [];
    unicast.forEach(RefuseLimitedBroadcast);
    const valid = cfg.universe >= 1 && cfg.universe <= 63999;
    if (!valid && (v.multicast || unicast.length === 0)) {
      throw new Error('--universe outside 1..63999 has no multicast group: use --unicast');
    }
    cfg.destinations = [...unicast];
    if (v.multicast || unicast.length === 0) {
      // Without it the group would leave by the default route: the machine's real network.
      if (!v['multicast-if']) throw new Error('multicast needs --multicast-if ADDR');
      cfg.destinations.push(e131.getMulticastGroup(cfg.universe));
    }
    cfg.channel = v.channel !== undefined ? ParseNumber(v.channel, '--channel', 1, 512) : 1;
    cfg.slots = v.slots !== undefined ? ParseNumber(v.slots, '--slots', 1, 512) : 512;
    cfg.values = v.values !== undefined ? ParseValues(v.values) : [];
    cfg.priority = v.priority !== undefined ? ParseNumber(v.priority, '--priority', 0, 255) : 100;
    cfg.sourceName = (v['source-name'] ?? 'sacn-send.js').slice(0, 63);
    cfg.cid = ParseCid(v.cid, cfg.sourceName);
    cfg.startCode = v['start-code'] !== undefined ? ParseNumber(v['start-code'], '--start-code', 0, 255) : 0;
    cfg.rate = v.rate !== undefined ? Number(v.rate) : 20;
    if (!(cfg.rate > 0 && cfg.rate <= 1000)) throw new Error('--rate: expected 0 < HZ <= 1000');
    cfg.duration = v.duration !== undefined ? ParseNumber(v.duration, '--duration', 0) : 1000;
    cfg.count = v.count !== undefined ? ParseNumber(v.count, '--count', 1) : 0;
    cfg.seq = v['seq-start'] !== undefined ? ParseNumber(v['seq-start'], '--seq-start', 0, 255) : 0;
    cfg.seqStep = v['seq-step'] !== undefined ? ParseNumber(v['seq-step'], '--seq-step', -255, 255) : 1;
    cfg.frames = v.frames !== undefined ? ParseFrames(v.frames, cfg.channel) : null;
    cfg.terminate = v.terminate !== undefined ? ParseNumber(v.terminate, '--terminate', 0, 100) : 3;
    cfg.port = v.port !== undefined ? ParseNumber(v.port, '--port', 1, 65535) : 5568;
    cfg.ttl = v.ttl !== undefined ? ParseNumber(v.ttl, '--ttl', 1, 255) : 1;
    if (cfg.channel - 1 + cfg.values.length > 512) throw new Error('--values run past slot 512');
  } catch (e) {
    Fail(e.message);
  }

  let priority = cfg.priority;
  let values = cfg.values;
  let paused = false;
  let packets = 0;
  let ending = false;

  const Build = (seq, slotValues, channel, terminated) => {
    const packet = new e131.Packet(cfg.slots);
    packet.setCID(cfg.cid);
    packet.setSourceName(cfg.sourceName);
    packet.setPriority(priority);
    if (cfg.universe >= 1 && cfg.universe <= 63999) packet.setUniverse(cfg.universe);
    else packet.getBuffer().writeUInt16BE(cfg.universe, 113);
    packet.setSequenceNumber(seq);
    if (v.preview) packet.setOption(packet.Options.PREVIEW, true);
    if (terminated) packet.setOption(packet.Options.TERMINATED, true);
    const slots = Buffer.alloc(cfg.slots);
    Buffer.from(slotValues).copy(slots, channel - 1, 0, Math.max(0, cfg.slots - channel + 1));
    packet.setSlotsData(slots);
    packet.getBuffer()[125] = cfg.startCode;
    return packet.getBuffer();
  };

  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: false });
  socket.on('error', (err) => {
    Emit('error', { message: err.message });
    process.exit(2);
  });

  const SendAll = (buf) => Promise.all(cfg.destinations.map((to) => new Promise((resolve) => {
    socket.send(buf, cfg.port, to, (err) => {
      if (err) Emit('error', { message: `send to ${to}:${cfg.port}: ${err.message}` });
      resolve();
    });
  })));

  const NextSeq = () => {
    const seq = cfg.seq;
    cfg.seq = (((cfg.seq + cfg.seqStep) % 256) + 256) % 256;
    return seq;
  };

  let timer = null;
  let frameIndex = 0;
  let lastValues = values;
  let lastChannel = cfg.channel;

  const End = async (reason, terminate) => {
    if (ending) return;
    ending = true;
    if (timer) clearInterval(timer);
    let sentTerminations = 0;
    for (let i = 0; terminate && i < cfg.terminate; i++) {
      const seq = NextSeq();
      await SendAll(Build(seq, lastValues, lastChannel, true));
      sentTerminations++;
      if (v.verbose) Emit('sent', { seq, terminated: true });
    }
    Emit('done', { reason, packets, terminated: sentTerminations });
    socket.close();
    process.exit(0);
  };

  const Tick = async () => {
    if (ending || paused) return;
    let seq;
    let slotValues = values;
    let channel = cfg.channel;
    if (cfg.frames) {
      if (frameIndex >= cfg.frames.length) {
        End('frames', true);
        return;
      }
      const frame = cfg.frames[frameIndex++];
      slotValues = frame.values;
      channel = frame.channel;
      if (frame.seq !== null) {
        seq = frame.seq;
        cfg.seq = (frame.seq + cfg.seqStep + 256) % 256;
      } else {
        seq = NextSeq();
      }
    } else {
      seq = NextSeq();
    }
    lastValues = slotValues;
    lastChannel = channel;
    packets++;
    const n = packets;
    await SendAll(Build(seq, slotValues, channel, false));
    if (v.verbose || n === 1) {
      Emit('sent', { n, seq, priority, values: slotValues.slice(0, 16) });
    }
    if (cfg.count && n >= cfg.count) End('count', true);
  };

  socket.bind(0, v.bind || '0.0.0.0', () => {
    if (v['multicast-if']) socket.setMulticastInterface(v['multicast-if']);
    socket.setMulticastTTL(cfg.ttl);
    socket.setMulticastLoopback(true);
    Emit('start', {
      universe: cfg.universe, priority, sourceName: cfg.sourceName, cid: cfg.cid.toString('hex'),
      destinations: cfg.destinations, port: cfg.port, source: socket.address().address,
    });
    Tick();
    timer = setInterval(Tick, 1000 / cfg.rate);
    if (cfg.duration && !cfg.count && !cfg.frames) setTimeout(() => End('duration', true), cfg.duration);
  });

  for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => End(signal, true));

  if (v.stdin) {
    const rl = readline.createInterface({ input: process.stdin });
    rl.on('line', (line) => {
      const [word, ...rest] = line.trim().split(/\s+/);
      const arg = rest.join(' ');
      try {
        if (word === 'values') values = ParseValues(arg);
        else if (word === 'priority') priority = ParseNumber(arg, 'priority', 0, 255);
        else if (word === 'terminate') End('stdin', true);
        else if (word === 'stop') End('stdin', false);
        else if (word === 'pause') paused = true;
        else if (word === 'resume') paused = false;
        else if (word) throw new Error(`unknown command "${word}"`);
        if (word) Emit('command', { command: line.trim() });
      } catch (e) {
        Emit('error', { message: e.message });
      }
    });
  }
}

Main();
