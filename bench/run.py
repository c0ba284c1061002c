#!/usr/bin/env python3
"""Benchmarks of the player (`make bench`).

Builds into build-bench/, makes test clips, starts a virtual display of its own and measures the
real program side by side with its references in one run (the machines are noisy, so figures with
a peer are given as ratios). Prints one table: row | figure | target | holds. Raw data (traces,
probe output, logs) stay in build-bench/results/. Rows 1 and 4 run over Art-Net and then over
sACN, each sACN row beside its Art-Net row with the Art-Net figure of the same run.

Rows 18 and 20 play big clips (1080p60, 4K25 and 4K50 H.264, 4K25 HEVC: moving texture around
the marker band, made once into build-bench/media-big/) beside mpv --vo=x11.

Row 22 plays big clips the player cannot decode in time: the player and then mpv pinned to the
same CPUs (--pin, default 0: taskset -c, as a show PC's cpuset may hold it), two runs each,
alternating. Clips 3 (4K50 H.264, whose libx264 texture is P frames only, every one a reference)
and 4 (4K25 HEVC), and 5 (4K50 H.264 with three B frames after each P, as most encoders give
real footage); --big-clips picks among them. For each: frames shown a second, the largest skip,
the pace (clip frames advanced over wall time at the clip's rate: 1.0 keeps its clock, less is
slow motion), steps back, the steps' pattern (step: share of changes; 2:100% is every other
frame), and the player's trace lines "event Dropping shown S of D" over the watch.

Rows 7 to 15 watch clips that show their own frame number (bench_probe marker-clip) with a probe
reading the screen every millisecond: what is on screen after a cue, frame by frame. Row 15
repeats row 7's cold cue while a desk reads every RDM parameter in a loop, beside the same cue
without it.

Row 17 runs the player with the web console on, in alternating rounds alone and with headless
chromium (puppeteer-core, bench/console_watch.js) logged in and watching the live thumbnail while
curl uploads 1 GB files one after another (sparse, behind an MP4 header). Each round measures row
15's cold cue (median, target at most 1.1 x the console alone), a looping 1080p25 marker clip
watched frame by frame for 8 s (every frame shown), and 500 dimmer changes traced as in row 1
(p99 "unchanged": within 10 % or 0.5 ms of the console alone, whichever is larger, which is what
two runs of the same program differ by on a shared machine).

Row 21 is the desk's dimmer right after cues: a traced program with default settings plays
1080p and 4K clips (build-bench/media-cues/) while a desk changes the dimmer every 10 to 20 ms and
toggles between two clips of one size about once a second, with the loop on (the guesses are the
clip's own restart and the other clip) and off (the other clip and the next number). Each change
is timed as in row 1; those within 500 ms after one of the engine's Play calls (a cue or a loop
restart) are set beside those more than 1.5 s after any, in the same run. The notes give the
longest engine calls on the UI thread in those 500 ms ("vlc" lines of the trace: each libvlc call
the engine makes there, in microseconds).

  bench/run.py [--rows 1,2,...,22] [--switches 24] [--cue-switches 50] [--big-clips 1,2,3,4,5]
               [--pin 0] [--no-build]
"""

import argparse
import atexit
import bisect
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-bench"
MEDIA = BUILD / "media"
MARKED = BUILD / "media-marked"
BIG = BUILD / "media-big"
# Row 19: a small clip to play (1) and two of one size to park (2 and 3).
PARKED = {"1080p": (BUILD / "media-parked-1080p", "1920x1080"),
          "4K": (BUILD / "media-parked-4k", "3840x2160")}
CUES = BUILD / "media-cues"
OUT = BUILD / "results"
PLAYER = BUILD / "korvane-tessaly"
SENDER = BUILD / "artnet-send"
BARE = BUILD / "bare_vlc"
PROBE = BUILD / "bench_probe"
MICRO = BUILD / "datagram_bench"
TICKER = BUILD / "qt_ticker"

# The sACN program listens to universe 1 on the protocol's fixed port; floods use universe 2.
SACN_PORT = 5568
SACN_UNIVERSE = 1

# Clip colours: far from each other, from black, from the banner's red and from the grey idle image.
GREEN = (32, 192, 32)
BLUE = (32, 64, 224)
GREY = (128, 128, 128)
YELLOW = (224, 192, 32)
MAGENTA = (192, 48, 192)
HD_SECONDS = 10  # row 17's 1080p clip: 250 frames, each marker number once
TOLERANCE = 60
FPS = 25
LOOP_SECONDS = 2  # the looping clip of row 10: 50 frames


def rgb(c):
    return ",".join(str(v) for v in c)


def log(msg):
    print(f"bench: {msg}", file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


def probe(*args, capture=True, check=True):
    r = subprocess.run([str(PROBE)] + [str(a) for a in args], capture_output=capture, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"bench_probe {' '.join(map(str, args))} failed: {r.stderr.strip()}")
    return r.stdout


def loadavg():
    return open("/proc/loadavg").read().split()[:3]


# ---------------------------------------------------------------------------------------------
# Build and media


def build():
    run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DKT_BUILD_BENCH=ON", "-DKT_E2E=OFF"], stdout=subprocess.DEVNULL)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    run(["cmake", "--build", BUILD, "-j", os.environ.get("JOBS", "2"), "--target",
         "korvane-tessaly", "artnet-send", "bare_vlc", "bench_probe", "datagram_bench", "qt_ticker"], env=env)


def ffmpeg(out, *args):
    if out.exists() and out.stat().st_size > 0:
        return
    tmp = out.with_suffix(".tmp" + out.suffix)
    run(["ffmpeg", "-loglevel", "error", "-y", *args, tmp])
    tmp.rename(out)


def make_media():
    MEDIA.mkdir(parents=True, exist_ok=True)
    # Long enough that no clip ends (and restarts) inside a measurement.
    for n, colour in ((1, "0x20C020"), (2, "0x2040E0")):
        ffmpeg(MEDIA / f"{n}.mp4", "-f", "lavfi", "-i", f"color=c={colour}:s=1280x720:r=25:d=300",
               "-c:v", "libx264", "-preset", "ultrafast", "-tune", "stillimage",
               "-pix_fmt", "yuv420p")
    # A moving pattern, so that decoding and the filter cost what they cost on real footage.
    ffmpeg(MEDIA / "3.mp4", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=60",
           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p")
    ffmpeg(MEDIA / "nothing.jpg", "-f", "lavfi", "-i", "color=c=0x808080:s=1280x720",
           "-frames:v", "1")
    # Clips that show their frame number: 1 and 2 to switch between, 4 to loop, 5 a still.
    MARKED.mkdir(parents=True, exist_ok=True)
    for n, colour, seconds in ((1, GREEN, 120), (2, BLUE, 120), (4, YELLOW, LOOP_SECONDS)):
        out = MARKED / f"{n}.mp4"
        if not (out.exists() and out.stat().st_size > 0):
            tmp = out.with_suffix(".tmp.mp4")
            probe("marker-clip", tmp, rgb(colour), seconds)
            tmp.rename(out)
    # Row 17's 1080p25 clip, looping, watched frame by frame.
    out = MARKED / "6.mp4"
    if not (out.exists() and out.stat().st_size > 0):
        tmp = out.with_suffix(".tmp.mp4")
        probe("marker-clip", tmp, rgb(MAGENTA), HD_SECONDS, 1920, 1080)
        tmp.rename(out)
    ffmpeg(MARKED / "5.jpg", "-f", "lavfi", "-i", "color=c=0x40C0C0:s=1280x720", "-frames:v", "1")
    ffmpeg(MARKED / "nothing.jpg", "-f", "lavfi", "-i", "color=c=0x808080:s=1280x720",
           "-frames:v", "1")
    # Encoded as a show's clips are (references and B-frames of the veryfast preset), so that
    # the decoder holds the pictures it would hold for real footage.
    for folder, size in PARKED.values():
        folder.mkdir(parents=True, exist_ok=True)
        for n, colour, s in ((1, "0x20C020", "1280x720"), (2, "0x2040E0", size),
                             (3, "0x2040E0", size)):
            ffmpeg(folder / f"{n}.mp4", "-f", "lavfi", "-i", f"color=c={colour}:s={s}:r=25:d=40",
                   "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p")


# ---------------------------------------------------------------------------------------------
# Processes under test


def scratch_dir():
    d = tempfile.mkdtemp(prefix="kt-bench-")
    atexit.register(shutil.rmtree, d, ignore_errors=True)
    return Path(d)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pinned(cpus):
    """The command prefix that keeps a program on these CPUs ("0,1"), as a show PC's cpuset may."""
    return ["taskset", "-c", cpus] if cpus else []


class Proc:
    def __init__(self, name, cmd, stdin=None):
        self.name = name
        self.log = open(OUT / f"{name}.log", "ab")
        self.p = subprocess.Popen([str(c) for c in cmd], stdin=stdin, stdout=self.log,
                                  stderr=subprocess.STDOUT)
        self.pid = self.p.pid

    def cpu_s(self):
        """User plus system time of every thread so far, in seconds."""
        with open(f"/proc/{self.pid}/stat") as f:
            rest = f.read().rsplit(")", 1)[1].split()
        return (int(rest[11]) + int(rest[12])) / os.sysconf("SC_CLK_TCK")

    def status_mb(self, key):
        """A memory figure of /proc/PID/status (VmHWM, VmRSS) in MB."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def hwm_mb(self):
        return self.status_mb("VmHWM")

    def cpu_share(self, seconds):
        c0, t0 = self.cpu_s(), time.monotonic()
        time.sleep(seconds)
        return (self.cpu_s() - c0) / (time.monotonic() - t0)

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.log.close()


class Program(Proc):
    """The player as a user starts it, with its own settings file and a free UDP port; driven by
    Art-Net, or with sacn=True by sACN alone (unicast to 127.0.0.1)."""

    def __init__(self, name, trace=False, sacn=False, media=MEDIA, preroll=None, extra="",
                 pin=None):
        self.dir = scratch_dir()
        self.port = free_udp_port()
        self.sacn = sacn
        self.seq = 0  # the next sACN sequence number, carried from one probe run to the next
        ini = self.dir / "korvane-tessaly.ini"
        text = f"[an]\nbind=127.0.0.1\nport={self.port}\nuniverse=0\nchannel=1\n"
        if sacn:
            text += f"[input]\nprotocol=sacn\n[sacn]\nuniverse={SACN_UNIVERSE}\n"
        if preroll is not None:
            text += f"[video]\npreroll={preroll}\n"
        ini.write_text(text + extra)
        self.trace = OUT / f"{name}.trace" if trace else None
        cmd = pinned(pin) + [PLAYER, "--media-dir", media, "--settings", ini]
        if self.trace:
            cmd += ["--trace", self.trace]
        super().__init__(name, cmd)
        self.trigger = f"udp:{self.port}"

    @property
    def label(self):
        return ", sACN" if self.sacn else ""

    def listening(self):
        """(address as /proc/net/udp writes it, port) of the socket the probe sends to."""
        return ("00000000", SACN_PORT) if self.sacn else ("0100007F", self.port)

    def probe(self, what, *args):
        """bench_probe sending to this program, by its protocol."""
        dest = f"sacn:{SACN_PORT}:{SACN_UNIVERSE}:{self.seq}" if self.sacn else self.port
        out = probe(what, dest, *args)
        for line in out.splitlines():
            if line.startswith("seq "):
                self.seq = int(line.split()[1])
        return out

    def show(self, video, colour, far=False, timeout=30):
        """Selects a video (full light, strobe off, loop on) until its colour is on screen."""
        self.probe("wait", "far" if far else "near", rgb(colour), TOLERANCE, timeout,
                   video, 0, 0, 255, 0, 0, 128)

    def show_marked(self, video, colour, timeout=30):
        """Selects a marker clip (full light, strobe off, loop on) until its background shows."""
        self.probe("wait", "bg-near", rgb(colour), TOLERANCE, timeout,
                   video, 0, 0, 255, 0, 0, 128)

    def trace_lines(self):
        out = []
        with open(self.trace) as f:
            for line in f:
                ns, _, what = line.rstrip("\n").partition(" ")
                out.append((int(ns), what))
        return out


class Bare(Proc):
    """bare_vlc, fed its commands through a FIFO so that the probe can write to it too."""

    def __init__(self, name, adjust):
        self.fifo = scratch_dir() / "cmd"
        os.mkfifo(self.fifo)
        self.fd = os.open(self.fifo, os.O_RDWR)  # never sees end of file while we hold it
        super().__init__(name, [BARE], stdin=self.fd)
        if adjust:
            self.command("adjust on")
        self.trigger = f"fifo:{self.fifo}"

    def command(self, line):
        os.write(self.fd, (line + "\n").encode())

    def show(self, path, colour):
        self.command(f"play {path}")
        probe("wait", "-", "near", rgb(colour), TOLERANCE, 30)

    def stop(self):
        if self.p.poll() is None:
            self.command("quit")
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                pass
        super().stop()
        os.close(self.fd)


class Mpv(Proc):
    def __init__(self, name, *extra, pin=None):
        self.sock = scratch_dir() / "mpv.sock"
        super().__init__(name, pinned(pin) + ["mpv", "--idle=yes", f"--input-ipc-server={self.sock}", "--fs",
                                "--no-osc", "--no-input-default-bindings", "--hwdec=no",
                                "--no-audio", "--really-quiet", *extra])
        deadline = time.monotonic() + 20
        while not self.sock.exists():
            if time.monotonic() > deadline:
                raise RuntimeError("mpv did not open its IPC socket")
            time.sleep(0.05)
        self.trigger = f"mpv:{self.sock}"

    def show(self, path, colour):
        self._load_until(path, "near", colour)

    def show_marked(self, path, colour):
        self._load_until(path, "bg-near", colour)

    def _load_until(self, path, how, colour):
        # A loadfile sent as mpv opens its socket is now and then lost: ask again once.
        probe("fire", self.trigger, path)
        try:
            probe("wait", "-", how, rgb(colour), TOLERANCE, 10)
        except RuntimeError:
            probe("fire", self.trigger, path)
            probe("wait", "-", how, rgb(colour), TOLERANCE, 30)


# ---------------------------------------------------------------------------------------------
# Statistics


def pct(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = (len(s) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def median(values):
    return statistics.median(values) if values else float("nan")


def yes(ok):
    return "yes" if ok else "no"


def dimmer_level(d):
    return d * 0.665 / 170


def latencies(sends, trace, t_from=None, t_to=None):
    """Send stamp to the SetContrast call carrying that send's dimmer, in ms; and the misses."""
    calls = [(ns, float(what.split()[2])) for ns, what in trace
             if what.startswith("call SetContrast ")]
    stamps = [ns for ns, _ in calls]
    out, missed = [], 0
    for ns, d in sends:
        if (t_from and ns < t_from) or (t_to and ns > t_to):
            continue
        # Values repeat only every 55 sends, so a late call is still found by its value.
        limit = ns + 500_000_000
        j = bisect.bisect_left(stamps, ns)
        hit = None
        while j < len(calls) and calls[j][0] < limit:
            if abs(calls[j][1] - dimmer_level(d)) < 1e-4:
                hit = calls[j][0]
                break
            j += 1
        if hit is None:
            missed += 1
        else:
            out.append((hit - ns) / 1e6)
    return out, missed


def stages(sends, trace):
    """Where each answered send's time went, in ms, from the trace's input marks: (to the reader,
    reader to UI thread, UI thread to SetContrast) for every send that has all three."""
    passes = [ns for ns, w in trace if w == "input pass"]
    handles = [ns for ns, w in trace if w == "input handle"]
    calls = [(ns, float(w.split()[2])) for ns, w in trace if w.startswith("call SetContrast ")]
    stamps = [ns for ns, _ in calls]
    out = []
    for ns, d in sends:
        # The same search as latencies(): the first call with this send's dimmer.
        k = bisect.bisect_left(stamps, ns)
        while k < len(calls) and calls[k][0] < ns + 500_000_000:
            if abs(calls[k][1] - dimmer_level(d)) < 1e-4:
                break
            k += 1
        i = bisect.bisect_left(passes, ns)
        if k == len(calls) or calls[k][0] >= ns + 500_000_000 or i == len(passes):
            continue
        j = bisect.bisect_left(handles, passes[i])
        if j == len(handles) or handles[j] > calls[k][0]:
            continue
        out.append(((passes[i] - ns) / 1e6, (handles[j] - passes[i]) / 1e6,
                    (calls[k][0] - handles[j]) / 1e6))
    return out


def parse_latency_output(text):
    """The sends (stamp, dimmer), the floor's latencies in ms, and the flood's figures."""
    sends, floor, flood = [], [], None
    for line in text.splitlines():
        f = line.split()
        if f[0] == "send":
            sends.append((int(f[1]), int(f[2])))
            if len(f) >= 5:
                floor.append((int(f[4]) - int(f[3])) / 1e6)
        elif f[0] == "flood":
            flood = (int(f[1]), int(f[2]), int(f[3]))
    return sends, floor, flood


def udp_socket_stats(address, port):
    """(rx queue bytes, drops) of the socket bound to this local address and port."""
    with open("/proc/net/udp") as f:
        next(f)
        for line in f:
            fields = line.split()
            # The address itself: the Art-Net listener also binds the loopback broadcast address.
            if fields[1] == f"{address}:{port:04X}":
                return int(fields[4].split(":")[1], 16), int(fields[-1])
    return 0, 0


# ---------------------------------------------------------------------------------------------
# Measurements


def session_control(rows, table):
    """Rows 1, 3 and 4: one traced program playing a 720p clip. Returns the Art-Net figures that
    the sACN rows are set beside."""
    prog = Program("control", trace=True)
    figures = {}
    try:
        prog.show(1, GREEN)
        time.sleep(1)
        if 1 in rows:
            figures["latency"] = latency_row(prog, table)

        if 3 in rows:
            strobe_rows(prog, table)

        if 4 in rows:
            figures[60_000] = flood_row(prog, table, 60_000, check=True)
            figures[150_000] = flood_row(prog, table, 150_000, check=False)
            figures["1080p"] = flood_row_1080p(prog, table)
    finally:
        prog.stop()
    return figures


def session_sacn(rows, table, artnet):
    """Rows 1 and 4 again with a program on sACN alone, the same way: one traced program playing a
    720p clip, sACN by unicast, the flood sACN of another universe from another source."""
    prog = Program("control-sacn", trace=True, sacn=True)
    try:
        prog.show(1, GREEN)
        time.sleep(1)
        if 1 in rows:
            latency_row(prog, table, artnet.get("latency"))
        if 4 in rows:
            flood_row(prog, table, 60_000, check=True, artnet=artnet.get(60_000))
            flood_row(prog, table, 150_000, check=False, artnet=artnet.get(150_000))
            flood_row_1080p(prog, table, artnet.get("1080p"))
    finally:
        prog.stop()


def latency_row(prog, table, artnet=None):
    """Row 1; returns (p50, p99) in ms."""
    out = prog.probe("latency", 1000)
    (OUT / f"latency{'-sacn' if prog.sacn else ''}.txt").write_text(out)
    sends, floor, _ = parse_latency_output(out)
    lat, missed = latencies(sends, prog.trace_lines())
    p50, p99 = median(lat), pct(lat, 99)
    beside = (f"Art-Net this run p50 {artnet[0]:.3f}, p99 {artnet[1]:.3f} ms; " if artnet
              else "")
    table.append((f"1 control latency{prog.label} (datagram to SetContrast, clip playing)",
                  f"p50 {p50:.3f} ms, p99 {p99:.3f} ms (n={len(lat)}, missed {missed}); "
                  f"{beside}machine floor (bare recv) p50 {median(floor):.3f}, p99 "
                  f"{pct(floor, 99):.3f} ms",
                  "p99 < 2 ms", yes(p99 < 2 and missed == 0)))
    return p50, p99


def phases(changes, t_from, t_to):
    """Lit and dark phase lengths in ms from (stamp, lit) changes; phases cut by the window go."""
    inside = [c for c in changes if t_from <= c[0] <= t_to]
    lit, dark = [], []
    for (a, lit_a), (b, _) in zip(inside, inside[1:]):
        (lit if lit_a else dark).append((b - a) / 1e6)
    return lit, dark


def program_strobe_changes(prog):
    return [(ns, float(w.split()[2]) > 0) for ns, w in prog.trace_lines()
            if w.startswith("call SetContrast ")]


def strobe_rows(prog, table, wanted=52):
    """Each strobe value runs until 50 lit and 50 dark phases are in; a bare Qt timer with the
    same tick counting (qt_ticker) runs meanwhile, as the machine's floor."""
    for value in (10, 75, 255):
        t0 = time.monotonic_ns()
        sender = subprocess.Popen([str(SENDER), "-p", str(prog.port), "-r", "20", "-d", "300",
                                   "-q", "1", "0", "0", "255", str(value), "0", "128"])
        ticker = subprocess.Popen([str(TICKER), str(value)], stdout=subprocess.PIPE, text=True)
        settle = t0 + 1_000_000_000
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline:
            time.sleep(1)
            lit, dark = phases(program_strobe_changes(prog), settle, time.monotonic_ns())
            if min(len(lit), len(dark)) >= wanted:
                break
        t1 = time.monotonic_ns()
        sender.terminate()
        ticker.terminate()
        sender.wait()
        out, _ = ticker.communicate()
        (OUT / f"ticker-{value}.txt").write_text(out)
        ticks = [(int(a), b == "lit") for a, b in (line.split() for line in out.splitlines())]
        lit, dark = phases(program_strobe_changes(prog), settle, t1)
        floor_lit, floor_dark = phases(ticks, settle, t1)
        nominal_dark = ((270 - value) // 5 + 1) * 10
        figure, ok = [], True
        for name, got, floor, nominal in (("lit", lit, floor_lit, 40),
                                          ("dark", dark, floor_dark, nominal_dark)):
            m, p95 = median(got), pct(got, 95)
            # The 95th percentile of the deviation either way.
            dev95 = pct([abs(p - nominal) for p in got], 95)
            ok = ok and len(got) >= 50 and abs(m - nominal) <= 0.05 * nominal
            ok = ok and dev95 <= 0.15 * nominal
            figure.append(f"{name} p50 {m:.1f} p95 {p95:.1f} ms vs {nominal} (n={len(got)}; "
                          f"bare Qt timer p50 {median(floor):.1f} p95 {pct(floor, 95):.1f})")
        table.append((f"3 strobe {value} phase lengths (trace)", "; ".join(figure),
                      "p50 within 5 %, p95 within 15 % of nominal", yes(ok)))
    run([SENDER, "-p", prog.port, "-n", 3, "-r", 20, "-q", 1, 0, 0, 255, 0, 0, 128])


def flood_row_1080p(prog, table, artnet=None):
    """Row 4 with the 1080p25 clip playing (3.mp4, moving): the picture's work on the same
    program while the flood comes. Returns (drained per second, p99 ms)."""
    prog.show(3, GREEN, far=True)  # away from clip 1's green: clip 3 is up
    time.sleep(1)
    return flood_row(prog, table, 60_000, check=True, artnet=artnet, video=3)


def flood_row(prog, table, rate, check, artnet=None, video=1):
    """Row 4; returns (drained per second, p99 ms)."""
    _, d0 = udp_socket_stats(*prog.listening())
    c0, t0 = prog.cpu_s(), time.monotonic()
    out = prog.probe("latency", 500, rate, SACN_UNIVERSE + 1 if prog.sacn else 1, video)
    cpu = (prog.cpu_s() - c0) / (time.monotonic() - t0)
    _, d1 = udp_socket_stats(*prog.listening())
    clip = "" if video == 1 else f"-video{video}"
    (OUT / f"flood-{rate}{clip}{'-sacn' if prog.sacn else ''}.txt").write_text(out)
    sends, floor, (sent, f_start, f_end) = parse_latency_output(out)
    trace = prog.trace_lines()
    seconds = (f_end - f_start) / 1e9
    received = sum(1 for ns, w in trace if w.startswith("recv ") and f_start <= ns <= f_end + 5e8)
    drained = received / seconds
    offered = sent / seconds
    lat, missed = latencies(sends, trace)
    p50, p99 = median(lat), pct(lat, 99)
    figure = (f"drained {drained:,.0f}/s of {offered:,.0f}/s offered (kernel dropped "
              f"{d1 - d0:,}), CPU {cpu * 100:.0f} % of a core; dimmer changes p50 {p50:.3f} "
              f"p99 {p99:.3f} ms, missed {missed}/{len(sends)}; machine floor p99 "
              f"{pct(floor, 99):.3f} ms")
    split = stages(sends, trace)
    if split:
        figure += ("; p99 by stage: to the reader {:.3f}, reader to UI thread {:.3f}, UI thread to "
                   "the show's call {:.3f} ms".format(*(pct([x[k] for x in split], 99)
                                                       for k in range(3))))
    if artnet:
        figure += f"; Art-Net this run drained {artnet[0]:,.0f}/s, p99 {artnet[1]:.3f} ms"
    name = f"4 flood {rate // 1000}k/s of another universe{prog.label}"
    if video != 1:
        ok = p99 <= 2 and missed == 0
        table.append((f"{name}, 1080p25 clip playing (loopback, traced program)", figure,
                      "dimmer change p99 <= 2 ms, none missed", yes(ok)))
    elif check:
        ok = drained >= 50_000 and p99 < 2 and missed == 0
        table.append((f"{name} (loopback, traced program)",
                      figure, ">= 50,000/s drained, row 1 latency held", yes(ok)))
    else:
        table.append((f"{name}: capacity (traced)",
                      figure, ">= 50,000/s drained", yes(drained >= 50_000)))
    return drained, p99


def session_switch(table, notes, switches):
    """Row 2: clip switch, the program beside bare libvlc and mpv, in alternating rounds."""
    results = {"program": [], "bare": [], "bare_nofilter": [], "mpv": []}
    events = []
    clip1, clip2 = MEDIA / "1.mp4", MEDIA / "2.mp4"
    rounds = 2
    for r in range(rounds):
        n = switches // rounds
        for who in results:
            if who == "program":
                p = Program(f"switch-program-{r}", trace=True)
                items = (1, 2)
                p.show(1, GREEN)
            elif who.startswith("bare"):
                p = Bare(f"switch-{who}-{r}", adjust=(who == "bare"))
                items = (clip1, clip2)
                p.show(clip1, GREEN)
            else:
                p = Mpv(f"switch-mpv-{r}")
                items = (clip1, clip2)
                p.show(clip1, GREEN)
            try:
                time.sleep(1.5)
                out = probe("switch", p.trigger, n, 700, items[0], rgb(GREEN), items[1], rgb(BLUE))
                (OUT / f"switch-{who}-{r}.txt").write_text(out)
                for line in out.splitlines():
                    f = line.split()
                    results[who].append(float("inf") if f[3] == "timeout" else float(f[4]))
                if who == "program":
                    events.append(switch_events(p.trace_lines()))
            finally:
                p.stop()
    m = {k: median(v) for k, v in results.items()}
    ratio = m["program"] / m["bare"]
    plays = sum(e[0] for e in events)
    playing = sum(e[1] for e in events)
    table.append((
        "2 clip switch (datagram to first frame on screen, 720p H.264)",
        f"program {m['program']:.0f} ms, bare libvlc {m['bare']:.0f} ms (x{ratio:.2f}), "
        f"bare without filter {m['bare_nofilter']:.0f} ms "
        f"(x{m['program'] / m['bare_nofilter']:.2f}), mpv {m['mpv']:.0f} ms "
        f"(x{m['program'] / m['mpv']:.2f}); medians of {len(results['program'])}; "
        f"every Play followed by its Playing: {playing}/{plays}",
        "<= 1.25 x bare libvlc", yes(ratio <= 1.25 and playing == plays)))
    inner = [e[2] for e in events]
    notes.append("row 2 program breakdown (median ms): datagram read to Play call "
                 f"{median([x for e in inner for x in e['recv_to_play']]):.2f}, inside Play "
                 f"{median([x for e in inner for x in e['play']]):.2f}, Play to Playing event "
                 f"{median([x for e in inner for x in e['play_to_playing']]):.1f}")


def switch_events(trace):
    """(Plays, Plays followed by a Playing before the next Play, timings) from a switch trace."""
    plays, ok = 0, 0
    t = {"recv_to_play": [], "play": [], "play_to_playing": []}
    last_recv = None
    i = 0
    while i < len(trace):
        ns, what = trace[i]
        if what.startswith("recv "):
            last_recv = ns
        if what.startswith("call Play "):
            plays += 1
            if last_recv is not None:
                t["recv_to_play"].append((ns - last_recv) / 1e6)
            if i + 1 < len(trace):
                t["play"].append((trace[i + 1][0] - ns) / 1e6)
            j = i + 1
            while j < len(trace) and not trace[j][1].startswith("call Play "):
                if trace[j][1] == "event Playing":
                    ok += 1
                    t["play_to_playing"].append((trace[j][0] - ns) / 1e6)
                    break
                j += 1
        i += 1
    return plays, ok, t


def session_resources(table, notes):
    """Row 5: the idle image, then a 1080p clip; bare libvlc beside it takes the same way (idle
    image, then the clip) with the adjust filter on."""
    idle, bare_idle, prog_cpu, prog_mem, bare_cpu, bare_mem = [], [], [], [], [], []
    window = 12
    clip = MEDIA / "3.mp4"
    for r in range(3):
        p = Program(f"resources-program-{r}")
        try:
            p.show(0, GREY)  # the idle image, lit
            time.sleep(3)
            idle.append(p.cpu_share(window))
            probe("wait", p.port, "far", rgb(GREY), 20, 20, 3, 0, 0, 255, 0, 0, 128)
            time.sleep(3)
            prog_cpu.append(p.cpu_share(window))
            prog_mem.append(p.hwm_mb())
        finally:
            p.stop()
        b = Bare(f"resources-bare-{r}", adjust=True)
        try:
            b.show(MEDIA / "nothing.jpg", GREY)
            time.sleep(3)
            bare_idle.append(b.cpu_share(window))
            b.command(f"play {clip}")
            probe("wait", "-", "far", rgb(GREY), 20, 20)
            time.sleep(3)
            bare_cpu.append(b.cpu_share(window))
            bare_mem.append(b.hwm_mb())
        finally:
            b.stop()
    i, bi = median(idle), median(bare_idle)
    table.append(("5 idle image, no traffic",
                  f"CPU {i * 100:.1f} % of a core (bare libvlc showing the same image "
                  f"{bi * 100:.1f} %)", "< 3 % of a core", yes(i < 0.03)))
    pc, bc = median(prog_cpu), median(bare_cpu)
    pm, bm = median(prog_mem), median(bare_mem)
    ok = pc <= 1.15 * bc and pm - bm <= 40
    table.append(("5 playing 1080p H.264 (adjust on in both)",
                  f"CPU {pc * 100:.0f} % vs bare {bc * 100:.0f} % (x{pc / bc:.2f}); peak RSS "
                  f"{pm:.0f} MB vs bare {bm:.0f} MB ({pm - bm:+.0f} MB); medians of 3",
                  "<= 1.15 x bare CPU, <= bare + 40 MB", yes(ok)))
    notes.append("row 5 peak RSS (MB): program " + ", ".join(f"{x:.0f}" for x in prog_mem)
                 + "; bare " + ", ".join(f"{x:.0f}" for x in bare_mem))
    notes.append("row 5 CPU windows of 12 s: program idle "
                 + ", ".join(f"{x * 100:.1f}%" for x in idle)
                 + "; bare idle " + ", ".join(f"{x * 100:.1f}%" for x in bare_idle)
                 + "; program 1080p " + ", ".join(f"{x * 100:.0f}%" for x in prog_cpu)
                 + "; bare 1080p " + ", ".join(f"{x * 100:.0f}%" for x in bare_cpu))


# ---------------------------------------------------------------------------------------------
# Rows 7 to 13: what the screen shows, frame by frame (marker clips, 1 ms probe)


def parse_frames(text):
    """bench_probe frames output: dicts of one switch each (ms, first frame, black, foreign)."""
    out = []
    for line in text.splitlines():
        f = line.split()
        if f[0] != "switch":
            continue
        if f[3] == "timeout":
            out.append({"ms": float("inf"), "first": -1, "black": int(f[4]),
                        "foreign": int(f[5])})
        else:
            x = {"ms": float(f[4]), "res": float(f[5]), "first": int(f[6]),
                 "black": int(f[7]), "foreign": int(f[8]), "then": int(f[10])}
            if len(f) >= 15:
                # How long frames first, then and the one after stayed, and that one's number.
                x["held"] = [float(f[11]), float(f[12]), float(f[14])]
                x["third"] = int(f[13])
            out.append(x)
    return out


def parse_watch(text):
    """bench_probe watch output: [(ns, what, frame)] and the longest gap between polls in ms."""
    states, gap = [], float("nan")
    for line in text.splitlines():
        f = line.split()
        if f[0] == "polls":
            gap = float(f[3])
        elif f[0] != "seq" and f[1] != "gap":
            states.append((int(f[0]), f[1], int(f[2])))
    return states, gap


def goes_on(switch):
    """The new clip went on from its first frame (a few frames may pass between two polls)."""
    return 0 < (switch.get("then", -1) - switch["first"]) % 256 <= 3


def session_cue(table, notes, switches, rows):
    """Rows 7, 8 and 9: switches between two marker clips, cold (the program with pre-rolling off,
    and mpv's loadfile), and pre-rolled (the eighth slot names the coming clip 400 ms before it is
    selected), in alternating rounds; every poll between cue and the new clip is read."""
    kinds = ["cold", "mpv"] + (["preroll"] if 8 in rows else [])
    results = {k: [] for k in kinds}
    clip1, clip2 = MARKED / "1.mp4", MARKED / "2.mp4"
    rounds = 2
    for r in range(rounds):
        n = switches // rounds
        for who in kinds:
            if who == "mpv":
                p = Mpv(f"cue-mpv-{r}")
                items = (clip1, clip2)
                p.show_marked(clip1, GREEN)
            else:
                p = Program(f"cue-{who}-{r}", media=MARKED, preroll=0 if who == "cold" else 1)
                items = (1, 2)
                p.show_marked(1, GREEN)
            try:
                time.sleep(1.5)
                out = probe("frames", p.trigger, n, 700, 400 if who == "preroll" else 0,
                            items[0], rgb(GREEN), items[1], rgb(BLUE))
                (OUT / f"cue-{who}-{r}.txt").write_text(out)
                results[who] += parse_frames(out)
            finally:
                p.stop()
    m = {k: median([x["ms"] for x in v]) for k, v in results.items()}

    def firsts(kind):
        v = results[kind]
        return (f"first frame 0 in {sum(1 for x in v if x['first'] == 0)}/{len(v)}, "
                f"then frame 1 to 3 in {sum(1 for x in v if goes_on(x))}")

    cold_ratio = m["cold"] / m["mpv"]
    table.append(("7 cold switch (datagram to the new clip on screen, 720p H.264, [video] "
                  "preroll=0)",
                  f"program {m['cold']:.1f} ms, mpv loadfile {m['mpv']:.1f} ms "
                  f"(x{cold_ratio:.2f}); p90 {pct([x['ms'] for x in results['cold']], 90):.1f} ms; "
                  f"{firsts('cold')} (mpv {firsts('mpv')}); medians of {len(results['cold'])}",
                  "<= 0.8 x mpv, frame 0 first, then 1",
                  yes(cold_ratio <= 0.8 and all(x["first"] == 0 and goes_on(x)
                                                for x in results["cold"]))))
    if "preroll" in results:
        pm = m["preroll"]
        table.append(("8 pre-rolled switch (slot 8 = the coming clip 400 ms before it is "
                      "selected, [video] preroll=1)",
                      f"program {pm:.1f} ms, p90 "
                      f"{pct([x['ms'] for x in results['preroll']], 90):.1f} ms; mpv loadfile "
                      f"{m['mpv']:.1f} ms (x{pm / m['mpv']:.2f}); {firsts('preroll')}; "
                      f"median of {len(results['preroll'])}",
                      "<= 10 ms, frame 0 first, then 1",
                      yes(pm <= 10 and all(x["first"] == 0 and goes_on(x)
                                           for x in results["preroll"]))))
    program = [x for k in ("cold", "preroll") if k in results for x in results[k]]
    bad = sum(1 for x in program if x["black"] or x["foreign"])
    black = sum(x["black"] for x in program)
    foreign = sum(x["foreign"] for x in program)
    mpv_bad = sum(1 for x in results["mpv"] if x["black"] or x["foreign"])
    table.append(("9 black or foreign frames between clips (every 1 ms poll from cue to the new "
                  "clip)",
                  f"program: {bad} of {len(program)} switches showed any ({black} black, "
                  f"{foreign} foreign polls); mpv this run: {mpv_bad} of {len(results['mpv'])}",
                  "0 in >= 50 switches", yes(bad == 0 and len(program) >= 50)))
    notes.append("rows 7-9 probe resolution at the new clip (median ms): " + ", ".join(
        f"{k} {median([x.get('res', float('nan')) for x in v]):.2f}" for k, v in results.items()))


def session_toggle(table, switches):
    """Row 16: a desk toggling between two clips (cue A, cue B, back to A) with default settings:
    the player's own guesses must have the other clip ready both ways."""
    results = []
    for r in range(2):
        p = Program(f"toggle-{r}", media=MARKED)
        p.show_marked(1, GREEN)
        try:
            time.sleep(1.5)
            out = probe("frames", p.trigger, switches // 2, 700, 0, 1, rgb(GREEN), 2, rgb(BLUE))
            (OUT / f"toggle-{r}.txt").write_text(out)
            results += parse_frames(out)
        finally:
            p.stop()
    # Switch i of a run goes to clip 2 when i is even, back to clip 1 when odd.
    half = switches // 2
    to_b = [x for i, x in enumerate(results) if (i % half) % 2 == 0]
    to_a = [x for i, x in enumerate(results) if (i % half) % 2 == 1]
    mb, ma = median([x["ms"] for x in to_b]), median([x["ms"] for x in to_a])
    firsts = sum(1 for x in results if x["first"] == 0)
    bad = sum(1 for x in results if x["black"] or x["foreign"])
    paced = paced_starts(results)
    table.append(("16 A/B toggling with default settings (cue 1, cue 2, back to 1; slot 8 at 0)",
                  f"to clip 2 {mb:.1f} ms, back to clip 1 {ma:.1f} ms (medians of {len(to_b)} and "
                  f"{len(to_a)}); first frame 0 in {firsts}/{len(results)}, then frame 1 to 3 in "
                  f"{sum(1 for x in results if goes_on(x))}; {bad} with black or foreign polls; "
                  f"{paced[0]}",
                  "<= 10 ms both ways, frame 0 first, no black, frames 0, 1, 2 each one frame "
                  f"time (+-5 ms)",
                  yes(mb <= 10 and ma <= 10 and firsts == len(results) and bad == 0
                      and paced[1])))


def paced_starts(switches, frame_ms=1000 / FPS, slack=5):
    """(text, holds) on frames 0, 1, 2 after each switch: shown in order, each one frame time."""
    runs = [x for x in switches if x["first"] == 0 and "held" in x]
    good = sum(1 for x in runs if x["then"] == 1 and x["third"] == 2
               and all(abs(h - frame_ms) <= slack for h in x["held"]))
    ms = [[x["held"][k] for x in runs] for k in range(3)]
    text = (f"frames 0, 1, 2 in order, each {frame_ms:.0f}+-{slack} ms, in {good}/{len(runs)} "
            "(median ms: " + ", ".join(f"{median(m):.1f}" for m in ms) + ")")
    return text, bool(runs) and good == len(runs)


class RdmPoller:
    """A desk reading every RDM parameter of the program in a loop over Art-Net, each request
    waiting for its response (or 100 ms), at most RATE a second: ArtTodRequest for the UID, then
    ArtRdm GETs. Owns UDP 6454 on an address of its own, where the program's replies go. RATE is
    several times what a DMX line carries (some 40 RDM transactions a second), and an unpaced loop
    would measure the poller's own CPU on a small machine rather than the program's."""

    ADDRESS = "127.0.0.77"
    RATE = 200
    # PID and parameter data of each GET.
    GETS = [(0x0060, b""), (0x0050, b""), (0x0080, b""), (0x0081, b""), (0x0082, b""),
            (0x00C0, b""), (0x00E0, b""), (0x00E1, b"\x02"), (0x00F0, b""), (0x0120, b""),
            (0x0121, b"\x00\x03"), (0x0122, b""), (0x1000, b""), (0x0030, b"\x02"),
            (0x0020, b"\x02"), (0x0070, b""), (0x00B0, b"")]

    def __init__(self, port):
        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((self.ADDRESS, 6454))
        self.sock.settimeout(0.1)
        self.uid = self._uid()
        self.answered = 0
        self.unanswered = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    @staticmethod
    def _header(opcode):
        return b"Art-Net\x00" + struct.pack("<H", opcode) + b"\x00\x0e"

    def _uid(self):
        request = self._header(0x8000) + bytes(9) + bytes([0, 0, 1, 0])  # Port-Address 0
        for _ in range(20):
            self.sock.sendto(request, ("127.0.0.1", self.port))
            try:
                data = self.sock.recv(1024)
            except socket.timeout:
                continue
            if data[8:10] == b"\x00\x81" and len(data) >= 34 and data[27] >= 1:
                return data[28:34]
        raise RuntimeError("the program's table of devices never came")

    def _request(self, tn, pid, pd):
        m = bytes([0xCC, 0x01, 24 + len(pd)]) + self.uid + bytes([0x4F, 0x4C, 0, 0, 0, 1])
        m += bytes([tn, 1, 0, 0, 0, 0x20]) + struct.pack(">H", pid) + bytes([len(pd)]) + pd
        m += struct.pack(">H", sum(m) & 0xFFFF)
        return self._header(0x8300) + bytes([1]) + bytes(8) + bytes([0, 0, 0]) + m[1:]

    def _loop(self):
        tn = 0
        next_at = time.monotonic()
        while not self._stop.is_set():
            for pid, pd in self.GETS:
                next_at += 1 / self.RATE
                time.sleep(max(0.0, next_at - time.monotonic()))
                tn = (tn + 1) & 0xFF
                self.sock.sendto(self._request(tn, pid, pd), ("127.0.0.1", self.port))
                try:
                    while self.sock.recv(1024)[8:10] != b"\x00\x83":
                        pass
                    self.answered += 1
                except socket.timeout:
                    self.unanswered += 1

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.sock.close()


def session_rdm(table, switches):
    """Row 15: cold cues as in row 7, in alternating rounds without and with a desk polling RDM."""
    results = {"alone": [], "rdm": []}
    clip1, clip2 = 1, 2
    answered, elapsed = 0, 0.0
    rounds = 4  # interleaved: the load of a shared machine drifts
    for r in range(rounds):
        for who in results:
            p = Program(f"rdm-{who}-{r}", media=MARKED, preroll=0)
            poller = None
            try:
                p.show_marked(clip1, GREEN)
                if who == "rdm":
                    poller = RdmPoller(p.port)
                    poller.start()
                    t0 = time.monotonic()
                time.sleep(1.5)
                out = probe("frames", p.trigger, switches // rounds, 700, 0,
                            clip1, rgb(GREEN), clip2, rgb(BLUE))
                (OUT / f"rdm-{who}-{r}.txt").write_text(out)
                results[who] += parse_frames(out)
            finally:
                if poller:
                    poller.stop()
                    answered += poller.answered
                    elapsed += time.monotonic() - t0
                p.stop()
    alone = median([x["ms"] for x in results["alone"]])
    busy = median([x["ms"] for x in results["rdm"]])
    ratio = busy / alone
    table.append(("15 cold switch while a desk reads every RDM parameter in a loop (row 7's cue)",
                  f"with RDM {busy:.1f} ms, without {alone:.1f} ms (x{ratio:.2f}); "
                  f"{answered} RDM responses, {answered / max(elapsed, 1e-9):.0f}/s; medians of "
                  f"{len(results['rdm'])} and {len(results['alone'])}",
                  "<= 1.1 x without", yes(ratio <= 1.1)))


# The booth's machines, run on the player's, at the lowest nice value. (The idle class, chrt
# --idle, would keep them off the player's processors better, but on a busy machine the browser
# then never started.)
LOWEST = ["nice", "-n", "19"]


class ConsoleLoad:
    """Row 17's load on the web console: headless chromium logged in and watching the live
    status and thumbnail (bench/console_watch.js), and 1 GB uploads with curl one after another
    (each deleted once in), until stopped. The browser and the uploader stand for machines in the
    booth: they run at the lowest priority, and the uploads at a gigabit network's pace, so that
    what is measured is what serving them costs the player, not what running them costs this
    machine. At nice 19 the browser alone still takes about a tenth of a core of the player's two
    (bench/console_threads.py): part of what the row sees is that, not the player's serving."""

    PASSWORD = "bench-console-1"
    UPLOAD_BYTES = 1 << 30

    def __init__(self, port, scratch):
        self.port = port
        self.url = f"http://127.0.0.1:{port}"
        # Sparse but with an MP4 header: the console checks the content's first bytes.
        self.file = scratch / "upload.mp4"
        with open(self.file, "wb") as f:
            f.write(b"\0\0\0\x20ftypisom" + b"\0" * 20)
            f.truncate(self.UPLOAD_BYTES)
        self.jar = scratch / "jar"
        self.stopping = threading.Event()
        self.uploads, self.upload_s, self.errors = 0, 0.0, []
        self.browser = subprocess.Popen([*LOWEST, "node",
                                         ROOT / "bench" / "console_watch.js", str(port),
                                         self.PASSWORD], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        if self.browser.stdout.readline().strip() != "watching":
            raise RuntimeError("the browser never watched the console")
        login = self.curl("-d", json.dumps({"password": self.PASSWORD}), "/api/login")
        self.csrf = json.loads(login)["csrf"]
        self.thread = threading.Thread(target=self._uploads, daemon=True)
        self.thread.start()

    def curl(self, *args):
        *opts, path = args
        return subprocess.run([*LOWEST, "curl", "-sS", "--limit-rate", "110M", "-b",
                               self.jar, "-c", self.jar, *opts, self.url + path],
                              capture_output=True, text=True).stdout

    def _uploads(self):
        while not self.stopping.is_set():
            t0 = time.monotonic()
            out = self.curl("-H", f"X-CSRF-Token: {self.csrf}", "-H", "Expect:", "-T", self.file,
                            "/api/media/200.mp4")
            if '"name"' in out:
                self.uploads += 1
                self.upload_s += time.monotonic() - t0
            elif not self.stopping.is_set():
                self.errors.append(out)
                time.sleep(1)
            self.curl("-X", "DELETE", "-H", f"X-CSRF-Token: {self.csrf}", "/api/media/200.mp4")

    def stop(self):
        self.stopping.set()
        self.browser.stdin.close()
        out = self.browser.stdout.read()
        self.browser.wait(30)
        self.thread.join(300)
        self.thumbnails = int(out.split()[-1]) if out.startswith("thumbnails") else -1


def frames_run(states, frames=HD_SECONDS * FPS):
    """(frames shown, frames skipped, polls of anything else) of a looping marker clip watched
    frame by frame; its wrap from the last frame to frame 0 is no skip."""
    shown = skipped = odd = 0
    last = None
    for _, what, frame in states:
        if what != "0":
            odd += 1
            continue
        if last is not None and frame != last:
            shown += 1
            skipped += (frame - last) % frames - 1
        last = frame
    return shown, skipped, odd


def session_console(table, switches, rounds=4):
    """Row 17: the web console on, (a) alone and (b) with headless chromium watching the live
    thumbnail and 1 GB uploads running, in alternating rounds of the same run. Each round: row
    15's cold cue (marker clips 1 and 2), a looping 1080p25 marker clip watched frame by frame for
    8 s, and 500 dimmer changes traced as in row 1. A p99 of one round's 500 moves by a
    millisecond between two rounds of the same program here, more than the target allows: the
    rounds alternate so that the machine's moods fall on both sides, and the machine's own
    wake-up (the probe's bare receiver, beside each change) is printed for each side."""
    media = scratch_dir()
    for name in ("1.mp4", "2.mp4", "6.mp4", "nothing.jpg"):
        shutil.copy(MARKED / name, media / name)
    results = {k: {"cues": [], "shown": 0, "skipped": 0, "odd": 0, "lat": [], "missed": 0,
                   "stages": [], "floor": []}
               for k in ("alone", "console")}
    loads = []
    for r in range(rounds):
        for who in results:
            port = free_udp_port()
            extra = (f"[web]\nenabled=1\nport={port}\npassword={ConsoleLoad.PASSWORD}\n"
                     "maxuploadmb=2048\n")
            p = Program(f"console-{who}-{r}", trace=True, media=media, preroll=0, extra=extra)
            load = None
            try:
                p.show_marked(1, GREEN)
                if who == "console":
                    load = ConsoleLoad(port, scratch_dir())
                time.sleep(1.5)
                out = probe("frames", p.trigger, switches // rounds, 700, 0, 1, rgb(GREEN), 2,
                            rgb(BLUE))
                (OUT / f"console-{who}-{r}-cue.txt").write_text(out)
                res = results[who]
                res["cues"] += [x["ms"] for x in parse_frames(out)]
                p.show_marked(6, MAGENTA)
                out = p.probe("watch", 8, rgb(MAGENTA), 6, 0, 0, 255, 0, 0, 128)
                (OUT / f"console-{who}-{r}-1080p.txt").write_text(out)
                shown, skipped, odd = frames_run(parse_watch(out)[0])
                res["shown"] += shown
                res["skipped"] += skipped
                res["odd"] += odd
                out = p.probe("latency", 500)
                (OUT / f"console-{who}-{r}-latency.txt").write_text(out)
                sends, floor, _ = parse_latency_output(out)
                trace = p.trace_lines()
                lat, missed = latencies(sends, trace)
                res["floor"] += floor
                res["lat"] += lat
                res["missed"] += missed
                res["stages"] += stages(sends, trace)
            finally:
                if load:
                    load.stop()
                    loads.append(load)
                p.stop()
    a, b = results["alone"], results["console"]
    cue_ratio = median(b["cues"]) / median(a["cues"])
    share = [100 * x["shown"] / max(1, x["shown"] + x["skipped"]) for x in (a, b)]
    p99a, p99b = pct(a["lat"], 99), pct(b["lat"], 99)
    # "Unchanged": within 10 % or 0.5 ms, whichever is larger; a scheduler tick on a shared
    # machine moves a p99 by about that much between two runs of the same program.
    dimmer_ok = p99b <= max(p99a * 1.1, p99a + 0.5) and b["missed"] == 0
    uploads = sum(x.uploads for x in loads)
    up_s = sum(x.upload_s for x in loads)
    thumbs = sum(x.thumbnails for x in loads)
    errors = [e for x in loads for e in x.errors]
    table.append(("17 console on: a browser watching the live thumbnail and 1 GB uploads "
                  "running, beside the console alone",
                  f"cue median {median(b['cues']):.1f} ms vs {median(a['cues']):.1f} ms "
                  f"(x{cue_ratio:.2f}); 1080p25 frames shown {share[1]:.1f} % ({b['shown']} "
                  f"shown, {b['skipped']} skipped, {b['odd']} other polls) vs {share[0]:.1f} %; "
                  f"dimmer p99 {p99b:.3f} ms vs {p99a:.3f} ms (missed {b['missed']}, "
                  f"{a['missed']}; machine floor p99 {pct(b['floor'], 99):.3f} vs "
                  f"{pct(a['floor'], 99):.3f} ms; {rounds} rounds each); {uploads} uploads of 1 GB at "
                  f"{uploads * 1024 / max(up_s, 1e-9):.0f} MB/s, {thumbs} thumbnails shown"
                  + (f"; {len(errors)} uploads refused: {errors[0][:80]}" if errors else "")
                  + "; p99 by stage (to the reader, reader to UI thread, UI thread to the show's "
                  "call) {} vs {} ms".format(*("/".join(f"{pct([x[k] for x in r['stages']], 99):.3f}"
                                                        for k in range(3)) if r["stages"] else "-"
                                               for r in (b, a))),
                  "cue <= 1.1 x, 1080p frames 100 %, dimmer p99 <= max(1.1 x, +0.5 ms)",
                  yes(cue_ratio <= 1.1 and b["skipped"] == 0 and b["odd"] == 0 and b["shown"] > 0
                      and dimmer_ok and uploads > 0)))


def loop_ends(states, frames):
    """At each wrap: [gap ms, last frame before it, polls of black or anything else, the frame it
    wrapped to, the frame after that]. The gap is how much longer than its own frames the clip's
    end stayed on screen before the wrap."""
    out = []
    last = None  # (ns, frame) of the clip's last frame seen
    odd = 0
    for ns, what, frame in states:
        if what != "0":
            odd += 1
            continue
        if out and out[-1][4] is None and frame != out[-1][3]:
            out[-1][4] = frame
        if last is not None and frame < last[1]:
            hold = (ns - last[0]) / 1e6
            out.append([hold - (frames - last[1]) * 1000 / FPS, last[1], odd, frame, None])
        if last is None or frame != last[1]:
            last = (ns, frame)
        odd = 0
    return out


def restarts(states, frame_ms=1000 / FPS, slack=5):
    """(text, holds) on frames 0, 1, 2 after each wrap of a looping clip, as paced_starts."""
    seen = []  # (ns, frame) at each change of frame
    for ns, what, frame in states:
        if what == "0" and frame >= 0 and (not seen or seen[-1][1] != frame):
            seen.append((ns, frame))
    wraps = []
    for i in range(1, len(seen) - 3):
        if seen[i][1] < seen[i - 1][1]:
            frames = [f for _, f in seen[i:i + 3]]
            held = [(seen[i + k + 1][0] - seen[i + k][0]) / 1e6 for k in range(3)]
            wraps.append((frames, held))
    good = sum(1 for f, h in wraps
               if f == [0, 1, 2] and all(abs(x - frame_ms) <= slack for x in h))
    ms = [[h[k] for _, h in wraps] for k in range(3)]
    text = (f"frames 0, 1, 2 in order, each {frame_ms:.0f}+-{slack} ms, after {good}/{len(wraps)} "
            "restarts (median ms: " + ", ".join(f"{median(m):.1f}" for m in ms) + ")")
    return text, bool(wraps) and good == len(wraps)


def session_loop(table, seconds=14):
    """Row 10: a 2 s marker clip looping in the program (loop on) and in mpv (--loop-file)."""
    frames = LOOP_SECONDS * FPS
    p = Program("loop-program", media=MARKED)
    try:
        p.show_marked(4, YELLOW)
        out = p.probe("watch", seconds, rgb(YELLOW), 4, 0, 0, 255, 0, 0, 128)
    finally:
        p.stop()
    (OUT / "loop-program.txt").write_text(out)
    prog = loop_ends(parse_watch(out)[0], frames)
    paced = restarts(parse_watch(out)[0])
    m = Mpv("loop-mpv", "--loop-file=inf")
    try:
        m.show_marked(MARKED / "4.mp4", YELLOW)
        out = probe("watch", "-", seconds, rgb(YELLOW))
    finally:
        m.stop()
    (OUT / "loop-mpv.txt").write_text(out)
    ref = loop_ends(parse_watch(out)[0], frames)
    gaps = [g for g, *_ in prog]
    odd = sum(o for _, _, o, _, _ in prog)
    # Wrapped to frame 0 and went on from there (a few frames may pass between two polls).
    zero = sum(1 for *_, f, n in prog if f == 0 and n is not None and 0 < n <= 3)
    whole = sum(1 for _, last, *_ in prog if last == frames - 1)
    table.append(("10 loop gap (2 s clip, loop on: its end's time on screen beyond its frames, "
                  "before frame 0)",
                  f"program median {median(gaps):.1f} ms, max {max(gaps, default=float('nan')):.1f}"
                  f" ms over {len(gaps)} ends, ended on frame {frames - 1} in {whole}/{len(prog)}, to frame 0 "
                  f"then 1 in {zero}/{len(prog)}, black or "
                  f"foreign polls {odd}; {paced[0]}; mpv --loop-file median "
                  f"{median([g for g, *_ in ref]):.1f} ms over {len(ref)}",
                  f"<= one frame ({1000 // FPS} ms), no black, no frame skipped, frames 0, 1, 2 "
                  "each one frame time (+-5 ms)",
                  yes(len(gaps) >= 2 and max(gaps) <= 1000 / FPS and odd == 0
                      and zero == len(prog) and whole == len(prog) and paced[1])))


def screen_phases(states, settle_ns):
    """Lit and dark phase lengths in ms from a watch: lit while the clip shows, dark while black;
    polls of anything else are taken as the phase before them."""
    changes = []
    for ns, what, _ in states:
        if ns < settle_ns or what == "?":
            continue
        lit = what != "K"
        if not changes or changes[-1][1] != lit:
            changes.append((ns, lit))
    return phases(changes, settle_ns, float("inf"))


def session_strobe_screen(table):
    """Row 11: strobe phases as the screen shows them, the program playing a marker clip."""
    p = Program("strobe-screen", media=MARKED)
    try:
        p.show_marked(1, GREEN)
        for value in (255, 75):
            dark_nominal = strobe_dark_ms(value)
            seconds = 1 + 65 * (40 + dark_nominal) / 1000
            start = time.monotonic_ns()
            out = p.probe("watch", seconds, rgb(GREEN), 1, 0, 0, 255, value, 0, 128)
            (OUT / f"strobe-screen-{value}.txt").write_text(out)
            states, gap = parse_watch(out)
            lit, dark = screen_phases(states, start + 1_000_000_000)
            fig, ok = [], True
            for name, got, nominal in (("lit", lit, 40), ("dark", dark, dark_nominal)):
                mm = median(got)
                ok = ok and len(got) >= 50 and abs(mm - nominal) <= 0.1 * nominal
                fig.append(f"{name} p50 {mm:.1f} ms (p10 {pct(got, 10):.1f}, p90 "
                           f"{pct(got, 90):.1f}) vs {nominal} (n={len(got)})")
            table.append((f"11 strobe {value} phases on screen (1 ms probe)",
                          "; ".join(fig) + f"; longest poll gap {gap:.1f} ms",
                          "p50 within 10 % of nominal", yes(ok)))
    finally:
        p.stop()


def strobe_dark_ms(value):
    # src/show/Footprint.h: StrobeDarkTicks(v) ticks of 10 ms
    return ((270 - value) // 5 + 1) * 10


def session_hue(table):
    """Row 12: the background of a marker clip at hue 0, 128, 200 and 255."""
    p = Program("hue", media=MARKED)
    seen = {}
    try:
        p.show_marked(1, GREEN)
        for hue in (0, 128, 200, 255):
            f = p.probe("look", 1.5, 1, 0, 0, 255, 0, hue, 128).split()
            seen[hue] = (int(f[1]), int(f[2]), int(f[3]))
    finally:
        p.stop()

    def dist(a, b):
        return max(abs(x - y) for x, y in zip(seen[a], seen[b]))

    table.append(("12 hue on screen (green clip)",
                  "; ".join(f"{h}: {rgb(c)}" for h, c in seen.items())
                  + f"; 200 vs 128 differ by {dist(200, 128)}, 255 vs 0 by {dist(255, 0)}",
                  "200 differs from 128 (> 30 of a channel)", yes(dist(200, 128) > 30)))


def session_cpu(table, notes, window=12):
    """Row 13: CPU of the program and of mpv playing the same 1080p clip, in alternating rounds;
    then the program standing on a still image (N.jpg)."""
    clip = MEDIA / "3.mp4"
    prog, ref, still = [], [], []
    for r in range(2):
        p = Program(f"cpu-program-{r}")
        try:
            p.show(0, GREY)
            probe("wait", p.port, "far", rgb(GREY), 20, 20, 3, 0, 0, 255, 0, 0, 128)
            time.sleep(3)
            prog.append(p.cpu_share(window))
        finally:
            p.stop()
        m = Mpv(f"cpu-mpv-{r}", "--loop-file=inf")
        try:
            probe("fire", m.trigger, clip)
            probe("wait", "-", "far", "0,0,0", 20, 20)
            time.sleep(3)
            ref.append(m.cpu_share(window))
        finally:
            m.stop()
        p = Program(f"cpu-still-{r}", media=MARKED)
        try:
            p.show(5, (0x40, 0xC0, 0xC0))
            time.sleep(3)
            still.append(p.cpu_share(window))
        finally:
            p.stop()
    pc, mc = median(prog), median(ref)
    table.append(("13 playing 1080p H.264 beside mpv (--hwdec=no)",
                  f"CPU {pc * 100:.0f} % vs mpv {mc * 100:.0f} % of a core (x{pc / mc:.2f}); "
                  f"medians of {len(prog)} windows of {window} s",
                  "<= 1.3 x mpv", yes(pc <= 1.3 * mc)))
    s = median(still)
    table.append(("13 a still image (5.jpg) standing, no traffic",
                  f"CPU {s * 100:.1f} % of a core (median of {len(still)} windows of {window} s)",
                  "< 3 % of a core", yes(s < 0.03)))
    notes.append("row 13 CPU windows: program 1080p " + ", ".join(f"{x * 100:.0f}%" for x in prog)
                 + "; mpv 1080p " + ", ".join(f"{x * 100:.0f}%" for x in ref)
                 + "; still " + ", ".join(f"{x * 100:.1f}%" for x in still))


# ---------------------------------------------------------------------------------------------
# Rows 18 and 20: big pictures


# n: (label, colour, width, height, fps, encoder, bit rate). Moving texture above and below a clean
# band in the centre, where the frame-number marker is read.
BIG_CLIPS = {
    1: ("1080p60 H.264", GREEN, 1920, 1080, 60, "libx264", "12M"),
    2: ("4K25 H.264", BLUE, 3840, 2160, 25, "libx264", "40M"),
    3: ("4K50 H.264", YELLOW, 3840, 2160, 50, "libx264", "46M"),
    4: ("4K25 HEVC", GREEN, 3840, 2160, 25, "libx265", "25M"),
    # Row 22 only: libx264 gives the texture P frames alone, every one a reference; here three
    # B frames follow each P, as most encoders give real footage.
    5: ("4K50 H.264 with B frames", YELLOW, 3840, 2160, 50, "libx264", "46M"),
}
BIG_X264 = {5: ["-x264-params", "b-adapt=0:bframes=3:b-pyramid=normal"]}
ROW18_CLIPS = {1, 2, 3, 4}
BIG_SECONDS = 10


def make_big_media(only=None):
    BIG.mkdir(parents=True, exist_ok=True)
    for n, (_, colour, w, h, fps, codec, rate) in BIG_CLIPS.items():
        if only and n not in only:
            continue
        band, top, bw, bh = h // 3, h // 2 - h // 12, w // 16, h // 6
        hexc = "0x%02X%02X%02X" % colour
        boxes = [f"drawbox=x=0:y={h // 2 - band // 2}:w={w}:h={band}:color={hexc}:t=fill",
                 f"drawbox=x={w // 4}:y={top}:w={8 * bw}:h={bh}:color=black:t=fill"]
        for bit in range(8):
            weight = 1 << (7 - bit)
            boxes.append(f"drawbox=x={w // 4 + bit * w // 16}:y={top}:w={bw}:h={bh}:color=white"
                         f":t=fill:enable='mod(floor(n/{weight}),2)'")
        vf = ",".join(boxes) + ",scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"
        extra = ["-x265-params", "log-level=error"] if codec == "libx265" else BIG_X264.get(n, [])
        ffmpeg(BIG / f"{n}.mp4", "-f", "lavfi", "-i",
               f"testsrc2=s={w}x{h}:r={fps}:d={BIG_SECONDS}", "-vf", vf, "-c:v", codec,
               "-preset", "veryfast", "-b:v", rate, *extra, "-colorspace", "bt709",
               "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv")
    ffmpeg(BIG / "nothing.jpg", "-f", "lavfi", "-i", "color=c=0x808080:s=1280x720",
           "-frames:v", "1")


def playback(states, settle_ns):
    """(frames shown a second, largest skip in frames) from a watch of one clip: each change of
    the frame number is a frame shown; a skip is a change by more than one (numbers wrap at 256);
    a step back counts as a skip of 255."""
    seen = [(ns, f) for ns, what, f in states if what == "0" and f >= 0 and ns >= settle_ns]
    if len(seen) < 2:
        return 0.0, float("nan")
    changes, skip = 0, 0
    for (_, a), (_, b) in zip(seen, seen[1:]):
        step = (b - a) % 256
        if step > 128:
            # Back to an earlier frame: a fault of its own, shown as the largest possible skip.
            step = 256
        if step:
            changes += 1
            skip = max(skip, step - 1)
    return changes / ((seen[-1][0] - seen[0][0]) / 1e9), skip


def watch_big(who, n, seconds=7, settle=1.0):
    """Plays big clip n looping in the program or mpv: (fps shown, largest skip, CPU s a frame)."""
    colour = BIG_CLIPS[n][1]
    if who == "program":
        p = Program(f"big-program-{n}", media=BIG, preroll=0)
        p.show_marked(n, colour, timeout=60)
    else:
        p = Mpv(f"big-mpv-{n}", "--vo=x11", "--loop-file=inf")
        p.show_marked(BIG / f"{n}.mp4", colour)
    try:
        c0 = p.cpu_s()
        t0 = time.monotonic_ns()
        if who == "program":
            out = p.probe("watch", seconds, rgb(colour), n, 0, 0, 255, 0, 0, 128)
        else:
            out = probe("watch", "-", seconds, rgb(colour))
        cpu = p.cpu_s() - c0
    finally:
        p.stop()
    (OUT / f"big-{who}-{n}.txt").write_text(out)
    states, _ = parse_watch(out)
    fps, skip = playback(states, t0 + int(settle * 1e9))
    return fps, skip, cpu / max(1.0, fps * seconds)


def session_big(table, only=None):
    """Row 18: each big clip (or those in `only`) in the program and in mpv in the same run,
    twice, alternating."""
    only = only or ROW18_CLIPS
    make_big_media(only)
    for n, (label, _, _, _, fps, _, _) in BIG_CLIPS.items():
        if n not in only:
            continue
        r = {"program": [], "mpv": []}
        for _ in range(2):
            for who in r:
                r[who].append(watch_big(who, n))
        pf, mf = median([x[0] for x in r["program"]]), median([x[0] for x in r["mpv"]])
        ps, ms = max(x[1] for x in r["program"]), max(x[1] for x in r["mpv"])
        pc, mc = median([x[2] for x in r["program"]]), median([x[2] for x in r["mpv"]])
        table.append((f"18 {label} playback (frames shown a second of {fps}, largest skip, CPU "
                      "per shown frame; looping, 1 ms probe over 7 s, two runs)",
                      f"program {pf:.1f} fps, skip {ps}, {pc * 1000:.1f} ms CPU a frame; mpv "
                      f"{mf:.1f} fps, skip {ms}, {mc * 1000:.1f} ms (x{pc / mc:.2f})",
                      ">= mpv's fps, skip <= mpv's, CPU <= 1.2 x mpv",
                      # At the figure's own resolution: two players showing every frame of
                      # the same clip differ in the second decimal by the probe's timing alone.
                      yes(round(pf, 1) >= round(mf, 1) and ps <= ms and pc <= 1.2 * mc)))


def pace(states, settle_ns, fps, frames):
    """From a watch of a looping clip of `frames` frames: (frames shown a second, largest skip,
    clip frames a wall second over the clip's rate (1.0 keeps its clock, less is slow motion),
    steps back, {step: count}). A step from the clip's last frames to its first is the loop going
    on, counted as the frames between."""
    seen = [(ns, f) for ns, what, f in states if what == "0" and f >= 0 and ns >= settle_ns]
    if len(seen) < 2:
        return 0.0, float("nan"), 0.0, 0, {}
    last = (frames - 1) % 256
    steps, back, advanced = {}, 0, 0
    for (_, a), (_, b) in zip(seen, seen[1:]):
        if a == b:
            continue
        step = (b - a) % 256
        if 0 <= (last - a) % 256 <= 8 and b <= 8:
            step = (last - a) % 256 + 1 + b
        elif step > 128:
            back += 1
            continue
        steps[step] = steps.get(step, 0) + 1
        advanced += step
    wall = (seen[-1][0] - seen[0][0]) / 1e9
    shown = sum(steps.values())
    skip = max(steps) - 1 if steps else float("nan")
    return shown / wall, skip, advanced / (wall * fps), back, steps


def drop_lines(trace, t0, t1):
    """The player's "event Dropping shown S of D" lines between t0 and t1: [(S, D)], one a second
    while a clip plays dropping frames."""
    out = []
    for ns, what in trace:
        f = what.split()
        if f[:2] == ["event", "Dropping"] and t0 <= ns <= t1:
            out.append((int(f[f.index("shown") + 1]), int(f[f.index("of") + 1])))
    return out


def watch_pinned(who, n, cpus, take=0, seconds=14, settle=1.0):
    """Big clip n looping in the program or mpv, pinned to `cpus`: pace()'s figures, the CPU share
    and, for the program, its trace's drop lines."""
    colour, fps = BIG_CLIPS[n][1], BIG_CLIPS[n][4]
    if who == "program":
        p = Program(f"pinned-program-{n}-{take}", media=BIG, preroll=0, trace=True, pin=cpus)
        p.show_marked(n, colour, timeout=60)
    else:
        p = Mpv(f"pinned-mpv-{n}-{take}", "--vo=x11", "--loop-file=inf", pin=cpus)
        p.show_marked(BIG / f"{n}.mp4", colour)
    try:
        c0, w0 = p.cpu_s(), time.monotonic()
        t0 = time.monotonic_ns()
        if who == "program":
            out = p.probe("watch", seconds, rgb(colour), n, 0, 0, 255, 0, 0, 128)
        else:
            out = probe("watch", "-", seconds, rgb(colour))
        cpu = (p.cpu_s() - c0) / (time.monotonic() - w0)
        t1 = time.monotonic_ns()
        drops = drop_lines(p.trace_lines(), t0, t1) if who == "program" else []
    finally:
        p.stop()
    (OUT / f"pinned-{who}-{n}-{take}.txt").write_text(out)
    states, _ = parse_watch(out)
    return pace(states, t0 + int(settle * 1e9), fps, fps * BIG_SECONDS) + (cpu, drops)


def steps_text(steps):
    total = sum(steps.values()) or 1
    return " ".join(f"{k}:{v * 100 // total}%" for k, v in sorted(steps.items()) if v * 100 >= total)


def session_pinned(table, notes, cpus, only=None):
    """Row 22: big clips (3, 4 and 5, or those of them in `only`) that the player pinned to `cpus`
    cannot decode in time, beside mpv pinned the same way, alternating, two runs each."""
    clips = sorted(only & {3, 4, 5} if only else {3, 4, 5})
    make_big_media(set(clips))
    for n in clips:
        label, fps = BIG_CLIPS[n][0], BIG_CLIPS[n][4]
        r = {"program": [], "mpv": []}
        for i in range(2):
            for who in r:
                r[who].append(watch_pinned(who, n, cpus, i))
        fig = {}
        for who, runs in r.items():
            fig[who] = (median([x[0] for x in runs]), max(x[1] for x in runs),
                        median([x[2] for x in runs]), sum(x[3] for x in runs))
            for i, x in enumerate(runs):
                notes.append(f"row 22 {label} {who} run {i + 1}: {x[0]:.1f} fps, skip {x[1]}, "
                             f"pace {x[2]:.2f}, back {x[3]}, CPU {x[5] * 100:.0f} %, steps "
                             f"{steps_text(x[4])}"
                             + (f"; trace shown/due a second {x[6]}" if who == "program" else ""))
        traced = all(x[6] for x in r["program"])
        (pf, ps, pp, pb), (mf, ms, mp, mb) = fig["program"], fig["mpv"]
        table.append((f"22 {label} pinned to CPUs {cpus} (frames shown a second of {fps}, largest "
                      "skip, clip time over wall time, steps back; looping, 1 ms probe over 14 s, "
                      "its restart included, two runs)",
                      f"program {pf:.1f} fps, skip {ps}, pace {pp:.2f}, back {pb}, "
                      f"{'traced' if traced else 'NOT traced'}; mpv {mf:.1f} fps, skip {ms}, "
                      f"pace {mp:.2f}, back {mb}",
                      "pace >= 0.95, no step back, skip <= mpv's, drops traced",
                      yes(pp >= 0.95 and pb == 0 and ps <= ms and traced)))


def session_big_cue(table, switches=10):
    """Row 20: cold cues between two 4K clips beside mpv's loadfile (row 19 measures what a parked
    4K clip costs)."""
    make_big_media({2, 4})
    res = {"cold": [], "mpv": []}
    for who in res:
        if who == "mpv":
            p = Mpv("bigcue-mpv", "--vo=x11")
            items = (BIG / "2.mp4", BIG / "4.mp4")
            p.show_marked(items[0], BLUE)
        else:
            p = Program("bigcue-cold", media=BIG, preroll=0)
            items = (2, 4)
            p.show_marked(2, BLUE, timeout=60)
        try:
            time.sleep(1.5)
            out = probe("frames", p.trigger, switches, 1500, 0, items[0], rgb(BLUE), items[1],
                        rgb(GREEN))
            (OUT / f"bigcue-{who}.txt").write_text(out)
            res[who] += parse_frames(out)
        finally:
            p.stop()
    mc, mm = median([x["ms"] for x in res["cold"]]), median([x["ms"] for x in res["mpv"]])
    zero = sum(1 for x in res["cold"] if x["first"] == 0)
    table.append(("20 cold cue of a 4K clip (datagram to the new clip on screen, [video] "
                  "preroll=0, 4K25 H.264 and HEVC)",
                  f"program {mc:.1f} ms, mpv loadfile {mm:.1f} ms (x{mc / mm:.2f}); first frame 0 "
                  f"in {zero}/{len(res['cold'])}", "<= 0.8 x mpv, frame 0 first",
                  yes(mc <= 0.8 * mm and zero == len(res["cold"]))))


def session_memory(table, notes):
    """Row 14: resident memory of the program playing a 720p clip with slot 8 naming the other,
    with [video] preroll=1 (that clip parked) against preroll=0 (nothing parked), each after the
    same switches back and forth; median of samples over 5 s."""
    figures = {}
    for preroll in (0, 1):
        samples = []
        for r in range(2):
            p = Program(f"memory-{preroll}-{r}", media=MARKED, preroll=preroll)
            try:
                for video, colour in ((1, GREEN), (2, BLUE), (1, GREEN)):
                    p.show_marked(video, colour)
                p.probe("look", 3, 1, 0, 0, 255, 0, 0, 128, 2)
                for _ in range(10):
                    samples.append(p.status_mb("VmRSS"))
                    p.probe("look", 0.5, 1, 0, 0, 255, 0, 0, 128, 2)
            finally:
                p.stop()
        figures[preroll] = samples
    on, off = median(figures[1]), median(figures[0])
    table.append(("14 resident memory, one clip pre-rolled (720p, [video] preroll=1) against "
                  "the same program with preroll=0",
                  f"{on:.0f} MB vs {off:.0f} MB ({on - off:+.0f} MB); medians of "
                  f"{len(figures[1])} samples in 2 runs each",
                  "<= preroll=0 + 80 MB", yes(on - off <= 80)))
    notes.append("row 14 RSS samples (MB): preroll=1 " + ", ".join(f"{x:.0f}" for x in figures[1])
                 + "; preroll=0 " + ", ".join(f"{x:.0f}" for x in figures[0]))


def session_parked(table, notes):
    """Row 19: what a parked clip costs, at 1080p and at 4K. The program cues clip 3 and then the
    small clip 1 (looping off, slot 8 at 0), so that its guesses are clip 3 (just left) and clip
    2 (the next number), both of the size measured; resident memory under [video] preroll=0
    (nothing parked), 1 and 2, median of samples over 5 s once parking is done. The cost of a
    parked clip is the difference to preroll=0."""
    costs = {}
    play_1 = (1, 0, 200, 255, 0, 0, 128, 0)
    for kind, (folder, _) in PARKED.items():
        rss = {}
        for preroll in (0, 1, 2):
            p = Program(f"parked-{kind}-{preroll}", media=folder, preroll=preroll)
            try:
                p.show(3, BLUE)
                p.probe("wait", "near", rgb(GREEN), TOLERANCE, 30, *play_1)
                p.probe("look", 5, *play_1)
                samples = []
                for _ in range(10):
                    samples.append(p.status_mb("VmRSS"))
                    p.probe("look", 0.5, *play_1)
                rss[preroll] = median(samples)
            finally:
                p.stop()
        costs[kind] = ((rss[1] - rss[0]), (rss[2] - rss[0]) / 2)
        notes.append(f"row 19 {kind}: resident memory with 0, 1, 2 parked "
                     + ", ".join(f"{rss[n]:.0f}" for n in (0, 1, 2)) + " MB")
    table.append(("19 resident memory per parked clip (one parked; each of two parked), "
                  "against preroll=0, a 720p clip playing",
                  "; ".join(f"{k} {one:+.0f} MB, {two:+.0f} MB" for k, (one, two) in costs.items()),
                  "4K <= 1080p x 4", yes(costs["4K"][1] <= 4 * max(costs["1080p"][1], 0))))


def make_cue_media():
    """Row 21's clips: 1 and 2 in 1080p25, 3 and 4 in 4K25, moving (testsrc2), 2 and 4 negated."""
    CUES.mkdir(parents=True, exist_ok=True)
    for n, size, seconds, rate in ((1, "1920x1080", 30, "10M"), (2, "1920x1080", 30, "10M"),
                                   (3, "3840x2160", 15, "40M"), (4, "3840x2160", 15, "40M")):
        vf = ("negate," if n % 2 == 0 else "") + "format=yuv420p"
        ffmpeg(CUES / f"{n}.mp4", "-f", "lavfi", "-i", f"testsrc2=s={size}:r=25:d={seconds}",
               "-vf", vf, "-c:v", "libx264", "-preset", "veryfast", "-b:v", rate)
    ffmpeg(CUES / "nothing.jpg", "-f", "lavfi", "-i", "color=c=0x808080:s=1280x720",
           "-frames:v", "1")


class CueDesk:
    """A desk on Art-Net universe 0: video, loop and dimmer, every datagram stamped as it goes
    (time.monotonic_ns is the clock of the player's trace)."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.dest = ("127.0.0.1", port)
        self.video, self.loop, self.step = 1, 0, 0
        self.sends = []  # (ns, dimmer, segment)
        self.segment = ""

    def send(self, dimmer=True):
        if dimmer:
            self.step += 1
        d = 200 + self.step % 55
        data = bytes([self.video, 0, self.loop, d, 0, 0, 128, 0])
        packet = (b"Art-Net\x00" + struct.pack("<H", 0x5000) + b"\x00\x0e" + bytes(4)
                  + struct.pack(">H", len(data)) + data)
        ns = time.monotonic_ns()
        self.sock.sendto(packet, self.dest)
        if dimmer:
            self.sends.append((ns, d, self.segment))

    def run(self, seconds, pair=None, random=None):
        """Dimmer changes 10 to 20 ms apart for this long; with a pair, a cue to the other clip
        of it every 1.0 to 1.2 s, the cue's datagram leaving the dimmer as it was."""
        end = time.monotonic() + seconds
        next_cue = time.monotonic() + 0.5
        while time.monotonic() < end:
            if pair and time.monotonic() >= next_cue:
                self.video = pair[1] if self.video == pair[0] else pair[0]
                self.send(dimmer=False)
                next_cue += 1.0 + random.uniform(0, 0.2)
                time.sleep(random.uniform(0.010, 0.020))
            self.send()
            time.sleep(random.uniform(0.010, 0.020))


def cue_latencies(sends, trace):
    """Each send's latency in ms as latencies() finds it, None when it never came."""
    calls = [(ns, float(what.split()[2])) for ns, what in trace
             if what.startswith("call SetContrast ")]
    stamps = [ns for ns, _ in calls]
    out = []
    for ns, d, _ in sends:
        j = bisect.bisect_left(stamps, ns)
        hit = None
        while j < len(calls) and calls[j][0] < ns + 500_000_000:
            if abs(calls[j][1] - dimmer_level(d)) < 1e-4:
                hit = (calls[j][0] - ns) / 1e6
                break
            j += 1
        out.append(hit)
    return out


def session_cue_control(table, notes, cues):
    """Row 21: dimmer changes right after cues against those far from any, in one traced program
    with default settings."""
    make_cue_media()
    import random as rnd
    random = rnd.Random(2121)
    prog = Program("cue-control", trace=True, media=CUES)
    desk = CueDesk(prog.port)
    per = max(2, cues // 4)
    try:
        # Clip 1 up before anything is measured.
        deadline = time.monotonic() + 30
        while not (prog.trace.exists()
                   and any(w == "event Playing" for _, w in prog.trace_lines())):
            if time.monotonic() > deadline:
                raise RuntimeError("row 21: the first clip never played")
            desk.send(dimmer=False)
            time.sleep(0.05)
        time.sleep(1.5)
        for size, pair in (("1080p", (1, 2)), ("4K", (3, 4))):
            for loop in (0, 255):
                desk.loop = loop
                desk.segment = "quiet " + ("1080p" if desk.video <= 2 else "4K")
                desk.send(dimmer=False)
                desk.run(5.0, random=random)
                desk.segment = f"{size} {'loop' if loop == 0 else 'no loop'}"
                desk.run(per * 1.1 + 0.3, pair=pair, random=random)
        desk.segment = "quiet 4K"
        desk.run(5.0, random=random)
        time.sleep(0.6)
    finally:
        prog.stop()
    trace = prog.trace_lines()
    lat = cue_latencies(desk.sends, trace)
    plays = [ns for ns, w in trace if w.startswith("call Play ")]
    changes = sorted(plays + [ns for ns, w in trace if w.startswith("call Preroll")])

    def last_before(stamps, ns):
        i = bisect.bisect_right(stamps, ns)
        return stamps[i - 1] if i else None

    after, quiet = {}, {}
    after_missed = quiet_missed = 0
    windows = []
    for (ns, _, segment), ms in zip(desk.sends, lat):
        play = last_before(plays, ns)
        change = last_before(changes, ns)
        quiet_segment = segment.startswith("quiet")
        size = segment.split()[-1] if quiet_segment else segment.split()[0]
        if play is not None and ns - play <= 500_000_000 and not quiet_segment:
            if ms is None:
                after_missed += 1
            else:
                after.setdefault(size, []).append(ms)
                after.setdefault("all", []).append(ms)
        elif quiet_segment and (change is None or ns - change > 1_500_000_000):
            if ms is None:
                quiet_missed += 1
            else:
                quiet.setdefault(size, []).append(ms)
                quiet.setdefault("all", []).append(ms)
    for p in plays:
        windows.append((p, p + 500_000_000))
    cued = after.get("all", [])

    def fig(v):
        return f"p50 {median(v):.3f}, p99 {pct(v, 99):.3f}, max {max(v, default=float('nan')):.1f} ms"

    calm = quiet.get("all", [])

    def sizes(d):
        return ", ".join(f"{k} p99 {pct(d[k], 99):.3f} (n={len(d[k])})"
                         for k in ("1080p", "4K") if k in d)

    table.append(("21 dimmer right after cues (datagram to SetContrast within 500 ms after each "
                  "Play, default settings, A/B toggling 1080p and 4K, loop on and off)",
                  f"after cues {fig(cued)} (n={len(cued)}, missed {after_missed}; "
                  f"{sizes(after)}); no cues this run {fig(calm)} (n={len(calm)}, missed "
                  f"{quiet_missed}; {sizes(quiet)}); {len(plays)} Play calls",
                  "p99 < 2 ms after cues, as without",
                  yes(pct(cued, 99) < 2 and pct(calm, 99) < 2 and after_missed == 0)))
    # What the UI thread spent in libvlc in those windows: each call the engine traced.
    starts = [w[0] for w in windows]
    spent = {}
    for ns, w in trace:
        if not w.startswith("vlc "):
            continue
        p = last_before(starts, ns)
        if p is None or ns - p > 500_000_000:
            continue
        _, name, us = w.split()
        spent.setdefault(name, []).append(int(us) / 1000)
    if spent:
        worst = sorted(spent.items(), key=lambda kv: -max(kv[1]))[:6]
        notes.append("row 21 libvlc on the UI thread within 500 ms of a Play (name: calls, "
                     "median / max ms): " + ", ".join(
                         f"{k}: {len(v)}, {median(v):.2f} / {max(v):.1f}" for k, v in worst))
    worst_sends = sorted((ms, ns) for (ns, _, s), ms in zip(desk.sends, lat)
                         if ms is not None and not s.startswith("quiet"))[-5:]
    notes.append("row 21 slowest dimmer changes after cues (ms after the last Play: latency): "
                 + ", ".join(f"{(ns - last_before(plays, ns)) / 1e6:.0f}: {ms:.1f}"
                             for ms, ns in worst_sends if last_before(plays, ns)))


def micro_rows(table):
    out = OUT / "datagram_bench.json"
    run([MICRO, f"--benchmark_out={out}", "--benchmark_out_format=json",
         "--benchmark_min_time=1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    b = {x["name"]: x for x in json.loads(out.read_text())["benchmarks"]}
    u = b["BM_UnchangedDatagram"]
    o = b["BM_OtherUniverseDatagram"]
    d = b["BM_LoopbackDrain/50/real_time"]
    table.append(("6 micro: one datagram through decoder and footprint, values unchanged",
                  f"{u['cpu_time']:.0f} ns CPU ({u['real_time']:.0f} ns wall), engine calls "
                  f"{u['engine_calls']:.0f}; other universe {o['cpu_time']:.0f} ns",
                  "no engine call", yes(u["engine_calls"] == 0)))
    table.append(("6 micro: loopback drain of another universe, matching packet answered",
                  f"{d['items_per_second']:,.0f}/s (fake engine), matching lost "
                  f"{d['lost_matching']:.0f}", ">= 50,000/s",
                  yes(d["items_per_second"] >= 50_000 and d["lost_matching"] == 0)))


def print_table(table):
    heads = ("row", "figure", "target", "holds")
    widths = [max(len(h), *(len(r[i]) for r in table)) for i, h in enumerate(heads)]
    line = " | ".join(h.ljust(w) for h, w in zip(heads, widths))
    print(line)
    print("-+-".join("-" * w for w in widths))
    for r in table:
        print(" | ".join(c.ljust(w) for c, w in zip(r, widths)))


def inner(args):
    rows = {int(x) for x in args.rows.split(",")}
    table, notes = [], []
    load0 = loadavg()
    if rows & {1, 3, 4}:
        log("rows 1, 3, 4: control latency, strobe, flood")
        artnet = session_control(rows, table)
        if rows & {1, 4}:
            log("rows 1, 4 over sACN")
            session_sacn(rows, table, artnet)
    if 2 in rows:
        log("row 2: clip switch")
        session_switch(table, notes, args.switches)
    if 5 in rows:
        log("row 5: resources")
        session_resources(table, notes)
    if 6 in rows:
        log("row 6: micro-benchmarks")
        micro_rows(table)
    if rows & {7, 8, 9}:
        log("rows 7, 8, 9: cold and pre-rolled switches, frame by frame")
        session_cue(table, notes, args.cue_switches, rows)
    if 16 in rows:
        log("row 16: A/B toggling with default settings")
        session_toggle(table, args.cue_switches)
    if 18 in rows:
        log("row 18: big pictures beside mpv")
        session_big(table, {int(x) for x in args.big_clips.split(",") if x})
    if 22 in rows:
        log(f"row 22: big clips pinned to CPUs {args.pin}")
        session_pinned(table, notes, args.pin,
                       {int(x) for x in args.big_clips.split(",") if x})
    if 20 in rows:
        log("row 20: cold cue of a 4K clip")
        session_big_cue(table)
    if 17 in rows:
        log("row 17: the web console watched and uploading, beside it alone")
        session_console(table, args.cue_switches)
    if 10 in rows:
        log("row 10: loop gap")
        session_loop(table)
    if 11 in rows:
        log("row 11: strobe on screen")
        session_strobe_screen(table)
    if 12 in rows:
        log("row 12: hue on screen")
        session_hue(table)
    if 13 in rows:
        log("row 13: CPU beside mpv, still image")
        session_cpu(table, notes)
    if 14 in rows:
        log("row 14: memory of a pre-rolled clip")
        session_memory(table, notes)
    if 19 in rows:
        log("row 19: memory of parked 1080p and 4K clips")
        session_parked(table, notes)
    if 21 in rows:
        log("row 21: the dimmer right after cues")
        session_cue_control(table, notes, args.cue_switches)
    if 15 in rows:
        log("row 15: cold switch beside an RDM poller")
        session_rdm(table, args.cue_switches)
    # An sACN row right after the Art-Net row it repeats (the sort keeps their order).
    table.sort(key=lambda r: (int(r[0].split()[0]), r[0].replace(", sACN", "")))
    print()
    print_table(table)
    print()
    for n in notes:
        print(n)
    print(f"load average (1, 5, 15 min) at start {' '.join(load0)}, at end "
          f"{' '.join(loadavg())}, on {os.cpu_count()} cores; raw data in {OUT}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", default=",".join(str(n) for n in range(1, 23)))
    ap.add_argument("--switches", type=int, default=24)
    ap.add_argument("--cue-switches", type=int, default=50,
                    help="switches of each kind in rows 7 to 9 and 15 to 17, cues of row 21 (at least 50 for row 9's target)")
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--big-clips", default="",
                    help="rows 18 and 22's clips by number, e.g. 3 for 4K50 only (default: 1-4 "
                    "for row 18, 3-5 for row 22)")
    ap.add_argument("--pin", default="0",
                    help="row 22: the CPUs the player and mpv are pinned to (taskset -c)")
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.inner:
        shutil.rmtree(OUT, ignore_errors=True)
        OUT.mkdir(parents=True)
        inner(args)
        return
    if not args.no_build:
        build()
    make_media()
    # A display of our own: nothing else draws over the pixels we watch.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    cmd = [str(ROOT / "scripts" / "with-x.sh"), sys.executable, __file__, "--inner",
           "--rows", args.rows, "--switches", str(args.switches),
           "--cue-switches", str(args.cue_switches), "--big-clips", args.big_clips,
           "--pin", args.pin]
    os.execvpe(cmd[0], cmd, env)


if __name__ == "__main__":
    main()
