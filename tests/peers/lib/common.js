'use strict';
// Shared bits of the peer tools: argument parsing, JSON-per-line output, number lists.

const { parseArgs } = require('node:util');

const started = process.hrtime.bigint();

// Milliseconds since the tool started, so a test can order lines without a clock of its own.
function Elapsed() {
  return Number((process.hrtime.bigint() - started) / 1000000n);
}

// One JSON object per line on stdout; a test reads the lines as they come.
function Emit(event, fields = {}) {
  process.stdout.write(JSON.stringify({ event, t: Elapsed(), ...fields }) + '\n');
}

// Usage errors exit with 2 so a test can tell them from "nothing answered" (1).
function Fail(message) {
  Emit('error', { message });
  process.stderr.write(`${message} (--help for usage)\n`);
  process.exit(2);
}

// "42", "0x2a", "$2A" (the settings file's hex form) all read 42.
function ParseNumber(text, name, min, max) {
  const s = String(text).trim();
  let n;
  if (/^0x[0-9a-f]+$/i.test(s)) n = parseInt(s.slice(2), 16);
  else if (/^\$[0-9a-f]+$/i.test(s)) n = parseInt(s.slice(1), 16);
  else if (/^-?[0-9]+$/.test(s)) n = parseInt(s, 10);
  else throw new Error(`${name}: "${text}" is not a number`);
  if ((min !== undefined && n < min) || (max !== undefined && n > max)) {
    throw new Error(`${name}: ${n} is outside ${min}..${max}`);
  }
  return n;
}

// "255,0,10" or "255 0 10"; "7x128" repeats 128 seven times.
function ParseValues(text, name = 'values') {
  const out = [];
  for (const part of String(text).split(/[\s,]+/).filter(Boolean)) {
    const m = /^([0-9]+)x(.+)$/i.exec(part);
    if (m) {
      const v = ParseNumber(m[2], name, 0, 255);
      for (let i = 0; i < Number(m[1]); i++) out.push(v);
    } else {
      out.push(ParseNumber(part, name, 0, 255));
    }
  }
  return out;
}

function ParseCommandLine(options, usage) {
  let parsed;
  try {
    parsed = parseArgs({ options: { help: { type: 'boolean' }, ...options }, allowPositionals: true });
  } catch (e) {
    Fail(e.message);
  }
  if (parsed.values.help) {
    process.stdout.write(usage);
    process.exit(0);
  }
  return parsed;
}

// Limited broadcast leaves by the default route's interface whatever the socket is bound to;
// on a shared machine that is the real network, so the tools insist on a subnet broadcast.
function RefuseLimitedBroadcast(address) {
  if (address === '255.255.255.255') {
    throw new Error('255.255.255.255 would leave by the default route: use the subnet broadcast (e.g. 10.231.64.255)');
  }
}

module.exports = {
  Elapsed,
  Emit,
  Fail,
  ParseNumber,
  ParseValues,
  ParseCommandLine,
  RefuseLimitedBroadcast,
};
