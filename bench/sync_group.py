#!/usr/bin/env python3
"""Three players and a desk on one machine, watched from outside (`make bench-sync`).

Each player runs in a network namespace of its own (veth to the bridge ktsg0, 10.77.0.11 to .13;
the desk is this script on the bridge, 10.77.0.1) on a virtual display of its own (Xvfb :71 to
:73, 640x360), from a media folder of its own holding the same marker clips (bench_probe
marker-clip: 1 a 30 s loop, 2 and 3 short cue clips). Each has a clock of its own: players 1
and 2 run 200 ppm fast and slow (libfaketime, FAKETIME "+0 x1.0002" and "+0 x0.9998"), player 3
a day ahead (a time namespace; libfaketime re-bases CLOCK_MONOTONIC, so the two cannot be
combined in one player). Each clock is checked first against the host's over 10 s.

One `bench_probe watch` per display, in the host's namespace and on its clock, reads the frame
number every millisecond for the whole case. From the three timelines:
  start spread  for each cue, when the new clip first showed on each display: max - min
  steady spread for each picture of the looping clip, when it showed on each display: max - min,
                from 20 s after the loop clip first showed
  jumps         frame-number steps other than +1 and the loop's wrap, per player
  drift         (controls) each fast/slow player against player 3 at the start and the end

Cases (one table row each, with the command that runs it alone):
  raw        sync off, no rate error: cues sent to each player's universe in turn (unicast)
  drift      sync off, +-200 ppm: the looping clip for --minutes; about 12 ms a minute each way
  turn       group on, +-200 ppm: cues to each universe in turn, no sync packets
  artsync    group on, +-200 ppm: cues in turn, then one ArtSync (broadcast)
  sacn       group on, +-200 ppm: sACN to each universe with a synchronization address, then one
             sync packet (multicast)
  steady     group on, +-200 ppm: the looping clip for --minutes
  late       group on: player 3 started 20 s into the clip; time from its first picture until
             it is in step with the others as the steady case judges it (from that second on, a
             spread p99 within 5 ms and no picture a frame off), and until every picture stays
             within 5 ms
  leader     group on: the leading player (its node report says "sync N leads") killed for 60 s,
             the other two watched meanwhile, then started again; in step after, as for late

  sudo python3 bench/sync_group.py [--minutes M] [--cues N] [--only CASE[,CASE]] [--no-build]
                                   [--trace]

Needs root (namespaces, bridge), Xvfb, faketime and ffmpeg; builds build-sync/ first. Raw
watches, logs and settings stay in build-sync/results/. Figures taken while other work runs are
noisy: the probe and the players share the machine.
"""

import argparse
import bisect
import contextlib
import os
import shlex
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time
import types
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-sync"
OUT = BUILD / "results"
PLAYER = BUILD / "korvane-tessaly"
SENDER = BUILD / "artnet-send"
PROBE = BUILD / "bench_probe"
FAKETIME = Path("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1")

BRIDGE = "ktsg0"
DESK_IP = "10.77.0.1"
BROADCAST = "10.77.0.255"
ARTNET_PORT = 6454
SACN_PORT = 5568
SYNC_UNIVERSE = 100  # the sACN synchronization address
GROUP, GROUP_PORT = 7, 6465
FPS = 25
FRAME_MS = 1000 / FPS
LOOP_S = 30
LOOP_FRAMES = LOOP_S * FPS
CUE_S = 8
WIDTH, HEIGHT = 640, 360
# Clip colours by video number (watch reports the index in this list).
COLOURS = {1: (224, 192, 32), 2: (32, 192, 32), 3: (32, 64, 224)}
WATCH_COLOURS = "/".join(",".join(map(str, COLOURS[v])) for v in (1, 2, 3))
IN_STEP_MS = 5
SETTLE_S = 20


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


def sh(*cmd, check=True):
    return subprocess.run([str(c) for c in cmd], check=check, capture_output=True, text=True)


# ---------------------------------------------------------------------------------------------
# Statistics of the three timelines


def pct(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


class Timeline(list):
    """[(ns, what, frame)] of one display (what: the video number, or None for black or
    anything else), and gaps: the ns of each poll that came late enough to miss a frame."""

    gaps = ()


def parse_watch(path):
    out, gaps = Timeline(), []
    for line in Path(path).read_text().splitlines():
        f = line.split()
        if len(f) != 3 or not f[0].isdigit():
            continue
        if f[1] == "gap":
            gaps.append(int(f[0]))
            continue
        what = int(f[1]) + 1 if f[1].isdigit() else None
        out.append((int(f[0]), what, int(f[2])))
    out.gaps = gaps
    return out


def pictures(events, video):
    """(ns, frame) of each change to a readable picture of the video."""
    return [(t, fr) for t, w, fr in events if w == video and fr >= 0]


def jumps(events, video=1, frames=LOOP_FRAMES, t_from=0, t_to=None):
    """Frame-number steps other than +1 and the loop's wrap (the marker counts modulo 256),
    leaving out those across a late poll of the probe (it may have missed a frame)."""
    bad = []
    last = last_t = None
    gaps = getattr(events, "gaps", [])
    for t, fr in pictures(events, video):
        if t_to is not None and t > t_to:
            break
        if t >= t_from and last is not None and fr != last:
            step = (fr - last) % 256
            unseen = bisect.bisect_right(gaps, t) > bisect.bisect_right(gaps, last_t)
            if not (step == 1 or (fr == 0 and last == (frames - 1) % 256) or unseen):
                bad.append((t, last, fr))
        last, last_t = fr, t
    return bad


def probe_gaps(timelines, t_from=0):
    return sum(1 for ev in timelines for g in getattr(ev, "gaps", []) if g >= t_from)


class Index:
    """When each frame number of one clip showed on one display, to find the same picture on
    another display: the one with the same number nearest in time (numbers repeat every 10 s)."""

    def __init__(self, events, video):
        self.by = {}
        for t, fr in pictures(events, video):
            self.by.setdefault(fr, []).append(t)

    def nearest(self, fr, t, within_ns=4_000_000_000):
        ts = self.by.get(fr)
        if not ts:
            return None
        i = bisect.bisect_left(ts, t)
        best = min((ts[j] for j in (i - 1, i) if 0 <= j < len(ts)), key=lambda x: abs(x - t))
        return best if abs(best - t) <= within_ns else None


def spreads(timelines, video=1, t_from=0, t_to=None, ref=0):
    """[(ns, spread ms, {player: ns})] for each picture of the reference display shown on all."""
    idx = [Index(ev, video) for ev in timelines]
    out = []
    for t, fr in pictures(timelines[ref], video):
        if t < t_from or (t_to is not None and t > t_to):
            continue
        seen = {ref: t}
        for k in range(len(timelines)):
            if k != ref:
                o = idx[k].nearest(fr, t)
                if o is not None:
                    seen[k] = o
        if len(seen) == len(timelines):
            out.append((t, (max(seen.values()) - min(seen.values())) / 1e6, seen))
    return out


def first_shown(events, video):
    for t, w, fr in events:
        if w == video:
            return t
    return None


def cue_spreads(timelines, cues):
    """For each cue (ns sent, video): max - min over the displays of the new clip's first
    appearance; and how many of those first appearances were not frame 0."""
    out = []
    not_first = 0
    for k, (t0, video) in enumerate(cues):
        t1 = cues[k + 1][0] if k + 1 < len(cues) else None
        starts = []
        for ev in timelines:
            hit = next(((t, fr) for t, w, fr in ev
                        if t >= t0 and (t1 is None or t < t1) and w == video and fr >= 0), None)
            if hit is None:
                break
            starts.append(hit[0])
            not_first += hit[1] != 0
        if len(starts) == len(timelines):
            out.append((max(starts) - min(starts)) / 1e6)
        else:
            out.append(float("inf"))
    return out, not_first


def summary(values):
    if not values:
        return "no data"
    return (f"p50 {pct(values, 50):.1f} p95 {pct(values, 95):.1f} p99 {pct(values, 99):.1f} "
            f"max {max(values):.1f} ms (n {len(values)})")


# ---------------------------------------------------------------------------------------------
# The desk: ArtDmx, ArtSync and sACN built here, so that universes go out in turn as a desk's
# refresh sends them, and the sync packet comes after the last


def art_dmx(universe, seq, values):
    data = bytes(values) + bytes(max(0, 2 - len(values)) + len(values) % 2)
    return (b"Art-Net\0" + struct.pack("<H", 0x5000) + struct.pack(">H", 14)
            + bytes([seq, 0]) + struct.pack("<H", universe) + struct.pack(">H", len(data)) + data)


ART_SYNC = b"Art-Net\0" + struct.pack("<H", 0x5200) + struct.pack(">H", 14) + b"\0\0"
CID = uuid.uuid4().bytes


def sacn_root(vector, rest):
    length = 38 + len(rest)
    return (struct.pack(">HH", 0x10, 0) + b"ASC-E1.17\0\0\0"
            + struct.pack(">HI", 0x7000 | (length - 16), vector) + CID + rest)


def sacn_data(universe, seq, values, sync_address):
    dmp = bytes([0x02, 0xA1]) + struct.pack(">HHH", 0, 1, len(values) + 1) + b"\0" + bytes(values)
    dmp = struct.pack(">H", 0x7000 | (len(dmp) + 2)) + dmp
    framing = (struct.pack(">I", 2) + b"sync_group desk".ljust(64, b"\0") + bytes([100])
               + struct.pack(">H", sync_address) + bytes([seq, 0]) + struct.pack(">H", universe))
    framing = struct.pack(">H", 0x7000 | (len(framing) + 2 + len(dmp))) + framing
    return sacn_root(4, framing + dmp)


def sacn_sync(seq, address):
    framing = struct.pack(">I", 1) + bytes([seq]) + struct.pack(">H", address) + b"\0\0"
    return sacn_root(8, struct.pack(">H", 0x7000 | (len(framing) + 2)) + framing)


class Desk:
    """Refreshes every player's universe 30 times a second, one after another 4 ms apart (as a
    desk's output does), by unicast; mode artsync adds an ArtSync broadcast after the last,
    sacn sends sACN naming a synchronization address and then one sync packet (multicast)."""

    def __init__(self, players, mode):
        self.players = players
        self.mode = mode
        self.values = {p.universe: [0, 0, 0, 255, 0, 0, 128, 0] for p in players}
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(DESK_IP))
        self.sock.bind((DESK_IP, 0))  # 6454 stays free for the poll's answers
        self.seq = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def set(self, **slots):
        """Slot values for every universe (video=, next=), from the next refresh on."""
        with self.lock:
            for v in self.values.values():
                if "video" in slots:
                    v[0] = slots["video"]
                if "next" in slots:
                    v[7] = slots["next"]

    def _run(self):
        while not self.stopping.is_set():
            start = time.monotonic()
            with self.lock:
                frame = {u: list(v) for u, v in self.values.items()}
            self.seq = self.seq % 255 + 1
            for k, p in enumerate(self.players):
                if k:
                    time.sleep(0.004)
                if self.mode == "sacn":
                    pkt = sacn_data(p.universe, self.seq, frame[p.universe], SYNC_UNIVERSE)
                    self.sock.sendto(pkt, (p.ip, SACN_PORT))
                else:
                    self.sock.sendto(art_dmx(p.universe, self.seq, frame[p.universe]),
                                     (p.ip, ARTNET_PORT))
            if self.mode == "artsync":
                self.sock.sendto(ART_SYNC, (BROADCAST, ARTNET_PORT))
            elif self.mode == "sacn":
                group = f"239.255.{SYNC_UNIVERSE >> 8}.{SYNC_UNIVERSE & 255}"
                self.sock.sendto(sacn_sync(self.seq, SYNC_UNIVERSE), (group, SACN_PORT))
            time.sleep(max(0.0, 1 / 30 - (time.monotonic() - start)))

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()


# ---------------------------------------------------------------------------------------------
# The machine: bridge, namespaces, displays, clocks


class Player:
    def __init__(self, n, rate=None, offset_s=0):
        self.n = n
        self.ns = f"ktsg-p{n}"
        self.ip = f"10.77.0.1{n}"
        self.display = 70 + n
        self.universe = n
        self.rate = rate
        self.offset_s = offset_s
        self.media = BUILD / f"media-p{n}"
        self.proc = None
        self.log = None
        self.trace = False

    @property
    def clock(self):
        if self.rate:
            return f"x{self.rate}"
        return f"+{self.offset_s} s" if self.offset_s else "host"

    def wrap(self, cmd):
        """The command in this player's namespace, on its clock and its display."""
        out = ["ip", "netns", "exec", self.ns]
        if self.rate:
            out += ["env", f"LD_PRELOAD={FAKETIME}", f"FAKETIME=+0 x{self.rate}",
                    "FAKETIME_DONT_RESET=1"]
        else:
            out += ["unshare", "--time", "--monotonic", str(self.offset_s),
                    "--boottime", str(self.offset_s)]
        return out + ["env", f"DISPLAY=:{self.display}"] + [str(c) for c in cmd]

    def start(self, case, protocol="artnet", group=True):
        ini = OUT / f"{case}-p{self.n}.ini"
        text = (f"[an]\nbind={self.ip}\nport={ARTNET_PORT}\nuniverse={self.universe}\nchannel=1\n"
                f"[input]\nprotocol={protocol}\n[sacn]\nuniverse={self.universe}\n")
        if group:
            text += f"[sync]\ngroup={GROUP}\nport={GROUP_PORT}\nto={BROADCAST}\n"
        ini.write_text(text)
        self.log = open(OUT / f"{case}-p{self.n}.log", "ab")
        cmd = [PLAYER, "--media-dir", self.media, "--settings", ini]
        if self.trace:
            # A player started again (the leader case) keeps the first one's trace.
            trace = OUT / f"{case}-p{self.n}.trace"
            k = 1
            while trace.exists():
                k += 1
                trace = OUT / f"{case}-p{self.n}-{k}.trace"
            cmd += ["--trace", trace]
        self.proc = subprocess.Popen(self.wrap(cmd), stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        port = SACN_PORT if protocol == "sacn" else ARTNET_PORT
        deadline = time.monotonic() + 60
        while not self.listening(port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"player {self.n} did not start (see {self.log.name})")
            time.sleep(0.1)

    def listening(self, port):
        rows = sh("ip", "netns", "exec", self.ns, "ss", "-uln").stdout.splitlines()[1:]
        return any(r.split()[3].endswith(f":{port}") for r in rows if len(r.split()) > 3)

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None
        if self.log:
            self.log.close()
            self.log = None


class Machine:
    def __init__(self, players):
        self.players = players
        self.xvfb = []
        self.up = False

    def __enter__(self):
        self.up = True
        self.teardown_net()  # left over from a run that was killed hard
        sh("ip", "link", "add", BRIDGE, "type", "bridge", "mcast_snooping", "0")
        sh("ip", "addr", "add", f"{DESK_IP}/24", "dev", BRIDGE)
        sh("ip", "link", "set", BRIDGE, "up")
        for p in self.players:
            veth = f"ktsgv{p.n}"
            sh("ip", "netns", "add", p.ns)
            sh("ip", "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", p.ns)
            sh("ip", "link", "set", veth, "master", BRIDGE, "up")
            sh("ip", "-n", p.ns, "addr", "add", f"{p.ip}/24", "dev", "eth0")
            sh("ip", "-n", p.ns, "link", "set", "eth0", "up")
            sh("ip", "-n", p.ns, "link", "set", "lo", "up")
            sh("ip", "-n", p.ns, "route", "add", "default", "via", DESK_IP)
            lock = Path(f"/tmp/.X{p.display}-lock")
            if lock.exists():
                raise RuntimeError(f"display :{p.display} is taken ({lock})")
            x = subprocess.Popen(["Xvfb", f":{p.display}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                                  "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            self.xvfb.append(x)
        for p in self.players:
            sock = Path(f"/tmp/.X11-unix/X{p.display}")
            deadline = time.monotonic() + 20
            while not sock.exists():
                if time.monotonic() > deadline:
                    raise RuntimeError(f"Xvfb :{p.display} did not start")
                time.sleep(0.1)
        return self

    def teardown_net(self):
        for p in self.players:
            sh("ip", "netns", "del", p.ns, check=False)
        sh("ip", "link", "del", BRIDGE, check=False)

    def __exit__(self, *exc):
        for p in self.players:
            p.stop()
        for x in self.xvfb:
            x.terminate()
            try:
                x.wait(5)
            except subprocess.TimeoutExpired:
                x.kill()
        self.teardown_net()
        self.up = False


CLOCK_PROBE = ("import sys,time\n"
               "for _ in sys.stdin:\n"
               "    print(time.clock_gettime_ns(time.CLOCK_MONOTONIC), flush=True)\n")


def clock_rate(player, seconds=10):
    """(rate, offset s) of the player's CLOCK_MONOTONIC against the host's: a child under the
    same wrapper answers each line with its clock; the quickest of 20 exchanges at each end."""
    p = subprocess.Popen(player.wrap(["python3", "-c", CLOCK_PROBE]), stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)

    def sample():
        best = None
        for _ in range(20):
            a = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            p.stdin.write("\n")
            p.stdin.flush()
            theirs = int(p.stdout.readline())
            b = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            if best is None or b - a < best[0]:
                best = (b - a, (a + b) // 2, theirs)
        return best[1], best[2]

    h0, c0 = sample()
    time.sleep(seconds)
    h1, c1 = sample()
    p.stdin.close()
    p.wait()
    return (c1 - c0) / (h1 - h0), (c0 - h0) / 1e9


# ---------------------------------------------------------------------------------------------
# Watching


class Watches:
    """One bench_probe watch per display, on the host's clock, line-buffered so that stopping
    it keeps every line."""

    def __init__(self, case, players, seconds=7200):
        self.paths = [OUT / f"{case}-watch-p{p.n}.txt" for p in players]
        self.procs = []
        for p, path in zip(players, self.paths):
            f = open(path, "w")
            self.procs.append(subprocess.Popen(
                ["stdbuf", "-oL", PROBE, "watch", "-", str(seconds), WATCH_COLOURS],
                stdout=f, stderr=subprocess.STDOUT, env=dict(os.environ, DISPLAY=f":{p.display}")))
            f.close()

    def stop(self):
        for w in self.procs:
            if w.poll() is None:
                w.terminate()
                w.wait()
        return [parse_watch(p) for p in self.paths]

    def now(self):
        return [parse_watch(p) for p in self.paths]


def wait_until(cond, timeout, what):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.2)


def all_show(watches, video):
    return lambda: all(first_shown(ev, video) is not None for ev in watches.now())


# ---------------------------------------------------------------------------------------------
# Cases


@contextlib.contextmanager
def session(case, players, mode="turn", group=True, protocol="artnet", first=None):
    """The players (the `first` of them only, when given: the case starts the rest), the desk
    and a watch on every display, for one case; all stopped on the way out, however it goes,
    the watches' timelines then in .timelines."""
    for p in players[:first]:
        p.start(case, protocol, group)
    run = types.SimpleNamespace(desk=Desk(players, mode), watches=Watches(case, players),
                                timelines=None)
    try:
        yield run
    finally:
        run.timelines = run.watches.stop()
        run.desk.stop()
        for p in players:
            p.stop()


def run_cues(case, players, mode, group, cues, protocol="artnet"):
    sent = []
    with session(case, players, mode, group, protocol) as run:
        run.desk.set(video=3, next=2)
        wait_until(all_show(run.watches, 3), 60, "the first clip on every display")
        time.sleep(2)
        for k in range(cues):
            video = 2 + k % 2
            t = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            run.desk.set(video=video)
            sent.append((t, video))
            time.sleep(1.5)
            run.desk.set(next=5 - video)  # the next cue's clip, made ready ahead of it
            time.sleep(1.5)
    timelines = run.timelines
    (OUT / f"{case}-cues.txt").write_text("".join(f"{t} {v}\n" for t, v in sent))
    s, not_first = cue_spreads(timelines, sent)
    late = sum(1 for x in s if x > FRAME_MS)
    return s, (f"start spread {summary(s)}; over one frame: {late}; first seen at a frame other "
               f"than 0: {not_first} (probe polls late: {probe_gaps(timelines)})")


def run_loop(case, players, group, seconds):
    with session(case, players, "turn", group) as run:
        run.desk.set(video=1)
        wait_until(all_show(run.watches, 1), 60, "the loop clip on every display")
        time.sleep(seconds)
    return run.timelines


def case_steady(args, players):
    timelines = run_loop("steady", players, True, args.minutes * 60 + SETTLE_S)
    t0 = max(first_shown(ev, 1) for ev in timelines) + SETTLE_S * 10**9
    s = [x for _, x, _ in spreads(timelines, t_from=t0)]
    j = [len(jumps(ev, t_from=t0)) for ev in timelines]
    ok = pct(s, 99) <= IN_STEP_MS and not any(j)
    return ok, (f"steady spread {summary(s)}; jumps per player {j} (probe polls late: "
                f"{probe_gaps(timelines, t0)})")


def drift_rate(d, step_ms=10):
    """ms per minute of [(minutes, ms)]: the median of each second, fitted within the stretches
    between steps (each restart of the loop may add one of a few ms), all sharing one slope."""
    bins = {}
    for m, x in d:
        bins.setdefault(int(m * 60), []).append(x)
    d = [(k / 60, statistics.median(v)) for k, v in sorted(bins.items())]
    runs, run = [], [d[0]]
    for a, b in zip(d, d[1:]):
        if abs(b[1] - a[1]) > step_ms:
            runs.append(run)
            run = []
        run.append(b)
    runs.append(run)
    sxy = sxx = 0.0
    for run in runs:
        mx = statistics.fmean(m for m, _ in run)
        my = statistics.fmean(x for _, x in run)
        sxy += sum((m - mx) * (x - my) for m, x in run)
        sxx += sum((m - mx) ** 2 for m, _ in run)
    return sxy / sxx if sxx else float("nan")


def case_drift(args, players):
    timelines = run_loop("drift", players, False, args.minutes * 60 + SETTLE_S)
    t0 = max(first_shown(ev, 1) for ev in timelines) + SETTLE_S * 10**9
    parts = []
    rates = []
    for k in (0, 1):
        pairs = spreads([timelines[2], timelines[k]], t_from=t0)
        d = [((t - t0) / 60e9, (seen[1] - seen[0]) / 1e6) for t, _, seen in pairs]
        if len(d) < 10:
            return False, "too few pictures matched"
        head = statistics.median(x for _, x in d[:25])
        tail = statistics.median(x for _, x in d[-25:])
        minutes = d[-1][0] - d[0][0]
        rate = drift_rate(d)
        rates.append(rate)
        parts.append(f"p{k + 1} ({players[k].clock}) vs p3: {head:+.1f} -> {tail:+.1f} ms over "
                     f"{minutes:.1f} min, fitted {rate:+.1f} ms/min")
    # 200 ppm is 12 ms a minute; a fast clock shows pictures sooner.
    ok = all(abs(abs(r) - 12) <= 2 for r in rates) and rates[0] < 0 < rates[1]
    return ok, "; ".join(parts)


def case_cues(mode, group, protocol="artnet"):
    def run(args, players):
        s, text = run_cues(mode, players, mode, group, args.cues, protocol)
        if not group:
            return None, text
        return pct(s, 95) <= IN_STEP_MS and max(s) <= FRAME_MS, text
    return run


def case_raw(args, players):
    flat = [Player(p.n, None, 86400 * p.n) for p in players]
    s, text = run_cues("raw", flat, "turn", False, args.cues)
    return None, text


def in_step_after(timelines, k, t_from, t_to):
    """(as held, strictly) ns from t_from after which player k is in step with the others until
    t_to (None: never). As held is the steady case's own measure, a second at a time: from then
    on its spread has a p99 within IN_STEP_MS and no picture a frame off. Strictly: every picture
    within IN_STEP_MS, a single one late on a busy display included."""
    s = spreads(timelines, t_from=t_from, t_to=t_to, ref=k)
    if not s:
        return None, None
    last_bad = t_from
    for t, x, _ in s:
        if x > IN_STEP_MS:
            last_bad = t
    strict = None if last_bad >= s[-1][0] else last_bad - t_from
    held = None
    # At least 10 s of pictures left to judge.
    for b in range(t_from, s[-1][0] - 10 * 10**9, 10**9):
        rest = [x for t, x, _ in s if t >= b]
        if pct(rest, 99) <= IN_STEP_MS and max(rest) < FRAME_MS:
            held = b - t_from
            break
    return held, strict


def took_text(took):
    held, strict = took
    return (f"{'never' if held is None else f'{held / 1e9:.0f} s'} (every picture within "
            f"{IN_STEP_MS} ms after {'never' if strict is None else f'{strict / 1e9:.2f} s'})")


def case_late(args, players):
    with session("late", players, first=2) as run:
        run.desk.set(video=1)
        wait_until(lambda: all(first_shown(ev, 1) for ev in run.watches.now()[:2]), 60,
                   "the loop clip on the first two displays")
        t_clip = min(first_shown(ev, 1) for ev in run.watches.now()[:2])
        while time.clock_gettime_ns(time.CLOCK_MONOTONIC) < t_clip + 20 * 10**9:
            time.sleep(0.05)
        players[2].start("late", "artnet", True)
        wait_until(all_show(run.watches, 1), 60, "the loop clip on the late display")
        time.sleep(30)
    timelines = run.timelines
    t_first = first_shown(timelines[2], 1)
    took = in_step_after(timelines, 2, t_first, None)[0]
    strict = took_text(in_step_after(timelines, 2, t_first, None))
    # How it got there: its place against player 1's, second by second (+: it shows later).
    pairs = spreads([timelines[0], timelines[2]], t_from=t_first, t_to=t_first + 10 * 10**9)
    bins = {}
    for t, _, seen in pairs:
        bins.setdefault((t - t_first) // 10**9, []).append((seen[1] - seen[0]) / 1e6)
    path = " ".join(f"{statistics.median(v):+.0f}" for _, v in sorted(bins.items()))
    tail = (f"; its place against p1 each second from its first picture: {path} ms; its "
            f"frame steps other than +1: {len(jumps(timelines[2]))}")
    if took is None:
        return False, "the late player never stayed in step" + tail
    return took <= 3e9, (f"late player in step {strict} after its first picture; jumps of the "
                         f"others {[len(jumps(ev)) for ev in timelines[:2]]}" + tail)


def leader(players):
    out = sh(SENDER, "poll", "--bind", DESK_IP, "--host", BROADCAST, "--wait", "1500",
             check=False).stdout
    for line in out.splitlines():
        if "leads" in line:
            ip = line.split()[0]
            return next((p for p in players if p.ip == ip), None)
    return None


def case_leader(args, players):
    with session("leader", players) as run:
        run.desk.set(video=1)
        wait_until(all_show(run.watches, 1), 60, "the loop clip on every display")
        time.sleep(SETTLE_S)
        lead = leader(players)
        if lead is None:
            return False, "no node reports \"leads\""
        log(f"player {lead.n} leads; killing it for 60 s")
        t_kill = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        lead.stop(signal.SIGKILL)
        time.sleep(60)
        t_back = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        lead.start("leader", "artnet", True)
        time.sleep(30)
        t_end = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        after = leader(players)
    timelines = run.timelines
    k = players.index(lead)
    rest = [ev for i, ev in enumerate(timelines) if i != k]
    during = [x for _, x, _ in spreads(rest, t_from=t_kill + 10**9, t_to=t_back)]
    t_first = next((t for t, w, _ in timelines[k] if t > t_back and w == 1), None)
    both = in_step_after(timelines, k, t_first, t_end) if t_first else (None, None)
    took = both[0]
    jumps_rest = [len(jumps(ev, t_from=t_kill)) for ev in rest]
    ok = bool(during) and max(during) <= IN_STEP_MS and took is not None and took <= 3e9
    return ok, (f"player {lead.n} led; the other two meanwhile {summary(during)}, jumps "
                f"{jumps_rest}; back in step after {took_text(both)}; then leads: "
                f"{after.n if after else 'none'}")


CASES = {
    "raw": case_raw,
    "drift": case_drift,
    "turn": case_cues("turn", True),
    "artsync": case_cues("artsync", True),
    "sacn": case_cues("sacn", True, "sacn"),
    "steady": case_steady,
    "late": case_late,
    "leader": case_leader,
}


# ---------------------------------------------------------------------------------------------


def build():
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    sh("cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
       "-DKT_BUILD_BENCH=ON", "-DKT_E2E=OFF")
    subprocess.run(["cmake", "--build", BUILD, "-j", os.environ.get("JOBS", "2"), "--target",
                    "korvane-tessaly", "artnet-send", "bench_probe"], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def make_media(players):
    clips = BUILD / "media-sync"
    clips.mkdir(parents=True, exist_ok=True)
    for video, seconds in ((1, LOOP_S), (2, CUE_S), (3, CUE_S)):
        out = clips / f"{video}.mp4"
        if not (out.exists() and out.stat().st_size > 0):
            tmp = clips / f"{video}.tmp.mp4"
            sh(PROBE, "marker-clip", tmp, ",".join(map(str, COLOURS[video])), seconds, WIDTH,
               HEIGHT)
            tmp.rename(out)
    for p in players:
        p.media.mkdir(parents=True, exist_ok=True)
        for video in COLOURS:
            dest = p.media / f"{video}.mp4"
            if not dest.exists():
                os.link(clips / f"{video}.mp4", dest)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--minutes", type=float, default=10, help="length of steady and drift")
    ap.add_argument("--cues", type=int, default=30, help="cues of raw, turn, artsync, sacn")
    ap.add_argument("--only", default="", help="cases to run, comma separated: " + ",".join(CASES))
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--trace", action="store_true",
                    help="players write --trace files to build-sync/results/CASE-pN.trace")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("sync_group.py needs root (network namespaces, a bridge)")
    if not FAKETIME.exists():
        sys.exit(f"{FAKETIME} is missing: apt-get install faketime")
    chosen = [c for c in args.only.split(",") if c] or list(CASES)
    for c in chosen:
        if c not in CASES:
            sys.exit(f"no case {c}; cases: {', '.join(CASES)}")
    OUT.mkdir(parents=True, exist_ok=True)
    if not args.no_build:
        log("building build-sync/")
        build()
    players = [Player(1, rate=1.0002), Player(2, rate=0.9998), Player(3, offset_s=86400)]
    for p in players:
        p.trace = args.trace
    for old in OUT.glob("*.trace"):
        old.unlink()
    make_media(players)

    # Ctrl-C and kill end in the cleanup below, not in a half-torn machine.
    signal.signal(signal.SIGTERM, interrupted)
    # Also when started in the background, where SIGINT comes ignored.
    signal.signal(signal.SIGINT, interrupted)
    rows = []
    with Machine(players):
        for p in players:
            # The display's abstract socket is per namespace; the player must find the file one.
            r = sh("ip", "netns", "exec", p.ns, "env", f"DISPLAY=:{p.display}", PROBE, "pixel",
                   check=False)
            if r.returncode:
                raise RuntimeError(f"display :{p.display} unreachable from {p.ns}: {r.stderr}")
        log("clocks: checking each player's CLOCK_MONOTONIC against the host's for 10 s")
        checks = {}
        threads = [threading.Thread(target=lambda p=p: checks.__setitem__(p.n, clock_rate(p)))
                   for p in players]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for p in players:
            rate, offset = checks[p.n]
            rows.append((f"clock p{p.n} ({p.clock})",
                         f"rate {(rate - 1) * 1e6:+.0f} ppm, offset {offset:+.0f} s", None))
        for c in chosen:
            log(f"case {c}")
            try:
                ok, text = CASES[c](args, players)
            except RuntimeError as e:
                ok, text = False, f"failed: {e}"
            for p in players:
                p.stop()
            cmd = (f"sudo python3 bench/sync_group.py --only {c} --minutes {args.minutes:g} "
                   f"--cues {args.cues}")
            rows.append((c, text, ok, cmd))
            log(f"{c}: {text}")
    print(f"\nload average at the end: {os.getloadavg()[0]:.1f}")
    print(f"{'case':8}| {'holds':5} | figures\n{'-' * 100}")
    for row in rows:
        name, text, ok = row[:3]
        holds = "-" if ok is None else ("yes" if ok else "NO")
        print(f"{name:8}| {holds:5} | {text}")
        if len(row) > 3:
            print(f"{'':8}|       |   {row[3]}")


def interrupted(*_):
    raise KeyboardInterrupt


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit("stopped; namespaces, bridge, displays and players are gone")
