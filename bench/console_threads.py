#!/usr/bin/env python3
"""Where the web console's load goes: the player plays row 17's looping 1080p25 marker clip with
the console on, first alone, then with row 17's load (the browser watching the live thumbnail,
1 GB uploads running). Over a window of each, it reports per thread of the player the processor
time and the time spent waiting for a processor (schedstat), and the processor time of the
load's own processes, the kernel's writeback and the player's children (ffmpeg, ffprobe).

Meaningful on a busy machine too: it counts what each thread did, not how fast the show ran.
Run after bench/run.py has built build-bench/ and made its clips:

  scripts/with-x.sh python3 bench/console_threads.py [--seconds 15]
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run  # noqa: E402  (bench/run.py: the player, the clips and the load)

TICK = os.sysconf("SC_CLK_TCK")


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(text):
    comm = text[text.index("(") + 1:text.rindex(")")]
    rest = text[text.rindex(")") + 2:].split()
    # utime, stime, nice, policy; rest[0] is field 3 of stat(5)
    return comm, int(rest[11]) + int(rest[12]), int(rest[16]), int(rest[38])


def threads(pid):
    """{thread label: [cpu ticks, run ns, wait ns]} of one process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        stat = read(f"/proc/{pid}/task/{tid}/stat")
        sched = read(f"/proc/{pid}/task/{tid}/schedstat")
        if not stat or not sched:
            continue
        comm, ticks, nice, policy = stat_fields(stat)
        run_ns, wait_ns = (int(x) for x in sched.split()[:2])
        if tid == str(pid):
            label = "UI thread"
        else:
            label = f"{comm} ({'idle' if policy == 5 else f'nice {nice}'})"
        # Threads come and go (decks, workers): keyed by tid, summed per label later.
        out[(label, tid)] = [ticks, run_ns, wait_ns]
    return out


def others(player):
    """{process group: cpu ticks} of everything that is not the player itself."""
    out = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == player:
            continue
        stat = read(f"/proc/{pid}/stat")
        if not stat:
            continue
        comm, ticks, _, _ = stat_fields(stat)
        rest = stat[stat.rindex(")") + 2:].split()
        ppid = int(rest[1])
        if ppid == player:
            group = f"child {comm}"
        elif comm.startswith(("chrom", "headless")) or comm == "node":
            group = "browser (chromium, node)"
        elif comm == "curl":
            group = "uploader (curl)"
        elif comm.startswith(("kworker", "jbd2", "ksoftirqd", "kswapd")):
            group = f"kernel {comm.split('/')[0].split(':')[0]}"
        else:
            continue
        out[(group, pid)] = ticks
    return out


def window(pid, seconds, perf=None):
    recorder = None
    if perf:
        recorder = subprocess.Popen(["perf", "record", "-q", "-g", "-F", "499", "-p", str(pid),
                                     "-o", perf, "--", "sleep", str(seconds)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t0 = time.monotonic()
    a, oa = threads(pid), others(pid)
    time.sleep(seconds)
    b, ob = threads(pid), others(pid)
    wall = time.monotonic() - t0
    if recorder:
        recorder.wait()
    per = {}
    for key, (ticks, run_ns, wait_ns) in b.items():
        base = a.get(key, [0, 0, 0])
        row = per.setdefault(key[0], [0.0, 0.0, 0.0])
        row[0] += (ticks - base[0]) / TICK
        row[1] += (run_ns - base[1]) / 1e9
        row[2] += (wait_ns - base[2]) / 1e9
    other = {}
    for key, ticks in ob.items():
        other[key[0]] = other.get(key[0], 0.0) + (ticks - oa.get(key, 0)) / TICK
    return wall, per, other


def report(title, wall, per, other):
    print(f"\n{title} ({wall:.1f} s): per thread, % of one core running and waiting to run")
    for label, (cpu, run_s, wait_s) in sorted(per.items(), key=lambda x: -x[1][1]):
        if run_s / wall < 0.001 and wait_s / wall < 0.001:
            continue
        print(f"  {label:40s} cpu {100 * cpu / wall:6.1f}  ran {100 * run_s / wall:6.1f}  "
              f"waited {100 * wait_s / wall:6.1f}")
    for label, cpu in sorted(other.items(), key=lambda x: -x[1]):
        if cpu / wall >= 0.001:
            print(f"  {label:40s} cpu {100 * cpu / wall:6.1f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=15)
    ap.add_argument("--player", help="this build of the player rather than build-bench's")
    ap.add_argument("--perf", help="also record each window with perf into this folder")
    args = ap.parse_args()
    if args.player:
        run.PLAYER = Path(args.player).resolve()
    out = Path(run.scratch_dir())
    run.OUT = out
    media = run.scratch_dir()
    for name in ("1.mp4", "6.mp4", "nothing.jpg"):
        (media / name).write_bytes((run.MARKED / name).read_bytes())
    port = run.free_udp_port()
    extra = (f"[web]\nenabled=1\nport={port}\npassword={run.ConsoleLoad.PASSWORD}\n"
             "maxuploadmb=2048\n")
    p = run.Program("console-threads", media=media, preroll=0, extra=extra)
    load = None
    try:
        p.show_marked(6, run.MAGENTA)
        time.sleep(2)
        report("console alone, 1080p25 looping",
               *window(p.pid, args.seconds, args.perf and f"{args.perf}/alone.data"))
        load = run.ConsoleLoad(port, run.scratch_dir())
        time.sleep(2)
        report("console loaded: browser watching, 1 GB uploads",
               *window(p.pid, args.seconds, args.perf and f"{args.perf}/loaded.data"))
    finally:
        if load:
            load.stop()
            print(f"\n{load.uploads} uploads, {load.thumbnails} thumbnails shown, "
                  f"{len(load.errors)} refused")
        p.stop()


if __name__ == "__main__":
    main()
