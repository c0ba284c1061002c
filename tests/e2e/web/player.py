"""The real player with the web console, for the console's end-to-end tests: its own media folder,
settings file and ports; the desk is the repository's artnet-send tool."""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


def wait_for(condition, timeout=30.0, step=0.05):
    """Polls until the condition holds; returns its last value. Time-outs are generous: the
    machines running tests are shared."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def make_clip(path, colour, seconds=4, pattern=None):
    source = (f"{pattern}=s=320x240:r=25:d={seconds}" if pattern
              else f"color=c={colour}:s=320x240:r=25:d={seconds}")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    source, "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", path], check=True)


class Player:
    def __init__(self, player_exe, sender_exe, web=True, extra_ini=""):
        self.dir = tempfile.mkdtemp(prefix="kt-web-")
        self.media = os.path.join(self.dir, "videos")
        os.mkdir(self.media)
        self.settings = os.path.join(self.dir, "kt.ini")
        self.exe = player_exe
        self.sender = sender_exe
        self.dmx_port = free_port(socket.SOCK_DGRAM)
        self.web_port = free_port()
        with open(self.settings, "w") as f:
            f.write(f"[an]\nbind=0.0.0.0\nport={self.dmx_port}\nuniverse=0\nchannel=1\n")
            if web:
                f.write(f"[web]\nenabled=1\nport={self.web_port}\n")
            f.write(extra_ini)
        self.process = None
        self.log = open(os.path.join(self.dir, "player.log"), "w+")

    def start(self):
        self.process = subprocess.Popen(
            [self.exe, "--media-dir", self.media + "/", "--settings", self.settings],
            stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def wait_for_console(self):
        def up():
            try:
                return self.request("GET", "/api/session")[0] == 200
            except OSError:
                return False
        assert wait_for(up, 30), "the console never answered:\n" + self.output()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def request(self, method, path, body=None, headers=None, timeout=30):
        """One request on a fresh connection; returns (status, headers, body bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.web_port, timeout=timeout)
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, dict(res.getheaders()), res.read()
        finally:
            conn.close()

    def desk(self, *values, channel=1, count=10):
        args = [self.sender, "--port", str(self.dmx_port), "--quiet", "--rate", "20", "--count",
                str(count), "--channel", str(channel)] + [str(v) for v in values]
        subprocess.run(args, check=True, timeout=60)

    def ini(self):
        with open(self.settings) as f:
            return f.read()

    def listening_tcp_ports(self):
        out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True).stdout
        pid = f"pid={self.process.pid},"
        return [line.split()[3] for line in out.splitlines() if pid in line]

    def listening_udp(self):
        out = subprocess.run(["ss", "-Hlunp"], capture_output=True, text=True).stdout
        return [line for line in out.splitlines() if f"pid={self.process.pid}," in line]
