#!/usr/bin/env python3
"""The web console's API and metrics against the real player, with curl as the client and the
repository's artnet-send as the desk. Usage: api_test.py PLAYER SENDER (on an X display)."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player import Player, make_clip, wait_for  # noqa: E402

PLAYER, SENDER = sys.argv[1], sys.argv[2]
PASSWORD = "stage-left-42"


def picture_centre(data):
    """(width, mean colour of the centre) of an encoded picture, read with ImageMagick."""
    width = subprocess.run(["identify", "-format", "%w", "-"], input=data, capture_output=True,
                           check=True).stdout
    out = subprocess.run(["convert", "-", "-gravity", "center", "-crop", "10x10+0+0", "+repage",
                          "-resize", "1x1!", "-depth", "8", "txt:-"], input=data,
                         capture_output=True, check=True).stdout.decode()
    rgb = out.splitlines()[1].split("(")[1].split(")")[0].split(",")[:3]
    return int(width), tuple(round(float(v)) for v in rgb)


class Curl:
    """curl with a cookie jar of its own: one browser."""

    def __init__(self, player):
        self.player = player
        # id() of a collected client can come back: a fresh file, never another client's jar.
        fd, self.jar = tempfile.mkstemp(prefix="cookies-", dir=player.dir)
        os.close(fd)
        self.csrf = ""

    def __call__(self, method, path, data=None, csrf=True, extra=()):
        args = ["curl", "-sS", "--path-as-is", "-b", self.jar, "-c", self.jar, "-X", method,
                "-o", "-", "-w", "\n%{http_code}", "-H", "Expect:"]
        if csrf and self.csrf:
            args += ["-H", f"X-CSRF-Token: {self.csrf}"]
        if isinstance(data, dict):
            args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(data)]
        elif isinstance(data, str):
            args += ["--data-binary", f"@{data}"]
        args += list(extra) + [f"http://127.0.0.1:{self.player.web_port}{path}"]
        out = subprocess.run(args, capture_output=True, timeout=60).stdout.decode(errors="replace")
        body, _, code = out.rpartition("\n")
        try:
            parsed = json.loads(body) if body.startswith("{") else body
        except ValueError:
            parsed = body
        return int(code or 0), parsed

    def login(self, password=PASSWORD):
        code, body = self("POST", "/api/login", {"password": password}, csrf=False)
        if code == 200:
            self.csrf = body["csrf"]
        return code, body


class ConsoleOff(unittest.TestCase):
    def test_nothing_listens_and_nothing_changes(self):
        player = Player(PLAYER, SENDER, web=False)
        try:
            before = player.ini()
            player.start()
            self.assertTrue(wait_for(player.listening_udp, 30), player.output())
            time.sleep(1)
            self.assertEqual(player.listening_tcp_ports(), [])
            self.assertEqual(player.ini(), before)
            self.assertNotIn("Web console", player.output())
        finally:
            player.stop()


class ConsoleOverTls(unittest.TestCase):
    def test_a_certificate_in_the_settings_serves_https_with_a_secure_cookie(self):
        player = Player(PLAYER, SENDER)
        try:
            key, cert = (os.path.join(player.dir, n) for n in ("key.pem", "cert.pem"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "1", "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                           check=True, capture_output=True)
            with open(player.settings, "a") as f:
                f.write(f"cert={cert}\nkey={key}\npassword={PASSWORD}\n")
            player.start()
            url = f"https://127.0.0.1:{player.web_port}"
            run = lambda *a: subprocess.run(["curl", "-sS", "--cacert", cert, "--resolve",
                                             f"localhost:{player.web_port}:127.0.0.1", *a],
                                            capture_output=True, text=True, timeout=30)
            secure = url.replace("127.0.0.1", "localhost")
            self.assertTrue(wait_for(lambda: run(f"{secure}/api/session").returncode == 0, 30),
                            player.output())
            login = run("-i", "-d", json.dumps({"password": PASSWORD}), f"{secure}/api/login")
            cookie = [l for l in login.stdout.splitlines() if l.lower().startswith("set-cookie")]
            self.assertEqual(len(cookie), 1, login.stdout)
            for flag in ["HttpOnly", "SameSite=Strict", "Secure"]:
                self.assertIn(flag, cookie[0])
            plain = subprocess.run(["curl", "-sS", f"http://127.0.0.1:{player.web_port}/api/session"],
                                   capture_output=True, text=True, timeout=30)
            self.assertNotIn("passwordSet", plain.stdout)
        finally:
            player.stop()


class Console(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.player = Player(PLAYER, SENDER, extra_ini="maxuploadmb=1\n")
        make_clip(os.path.join(cls.player.media, "1.mp4"), "0x20c040")
        make_clip(os.path.join(cls.player.dir, "clip.mp4"), "0x2040c0")
        make_clip(os.path.join(cls.player.media, "2.mp4"), "0x2040c0", pattern="testsrc2")
        cls.player.start()
        cls.player.wait_for_console()
        cls.browser = Curl(cls.player)
        code, session = cls.browser("GET", "/api/session")
        assert code == 200 and not session["passwordSet"], session
        code, body = cls.browser("POST", "/api/password", {"password": PASSWORD}, csrf=False)
        assert code == 200, body
        cls.browser.csrf = body["csrf"]

    @classmethod
    def tearDownClass(cls):
        cls.player.stop()

    def test_a_password_is_set_once_and_stored_as_a_salted_hash(self):
        ini = self.player.ini()
        self.assertIn("passwordhash=$y$", ini)
        self.assertNotIn(PASSWORD, ini)
        stranger = Curl(self.player)
        code, body = stranger("POST", "/api/password", {"password": "taken-over-1"}, csrf=False)
        self.assertEqual(code, 401, body)
        code, body = stranger("GET", "/api/status")
        self.assertEqual(code, 401)
        self.assertEqual(body["error"], "Log in first.")

    def test_no_answer_reveals_the_password_hash_or_the_settings_file(self):
        for path in ["/api/settings", "/api/status", "/api/session", "/metrics", "/api/media",
                     "/kt.ini", "/../kt.ini", "/%2e%2e/kt.ini", "/api/media/..%2Fkt.ini"]:
            code, body = self.browser("GET", path)
            text = json.dumps(body)
            self.assertNotIn("$y$", text, path)
            self.assertNotIn("passwordhash", text, path)
            self.assertNotIn("[an]", text, path)

    def test_wrong_passwords_are_refused_and_slowed(self):
        other = Curl(self.player)
        self.assertEqual(other.login("wrong")[0], 401)
        # A second failure, once allowed to try, doubles the wait to 2 s: room for a slow machine.
        self.assertTrue(wait_for(lambda: other.login("wrong")[0] == 401, 10))
        start = time.monotonic()
        code, body = other.login()
        self.assertEqual(code, 429, "the right password too waits after a failure")
        self.assertIn("try again", body["error"])
        self.assertTrue(wait_for(lambda: other.login()[0] == 200, 10))
        self.assertGreater(time.monotonic() - start, 0.5)

    def test_a_change_without_the_csrf_token_is_refused(self):
        before = self.player.ini()
        for token in ["", "0" * 64]:
            args = ["-H", f"X-CSRF-Token: {token}"] if token else []
            code, body = self.browser("POST", "/api/settings", {"channel": 99}, csrf=False,
                                      extra=args)
            self.assertEqual(code, 403, body)
        code, _ = self.browser("DELETE", "/api/media/1.mp4", csrf=False)
        self.assertEqual(code, 403)
        self.assertEqual(self.player.ini(), before)
        self.assertTrue(os.path.exists(os.path.join(self.player.media, "1.mp4")))

    def test_status_follows_the_desk(self):
        def playing():
            self.player.desk(1, 0, 0, 255, 0, 0, 200, count=4)
            code, s = self.browser("GET", "/api/status")
            return code == 200 and s["video"] == 1 and s["state"] == "playing" and s
        status = wait_for(playing, 30)
        self.assertTrue(status)
        self.assertEqual(status["file"], "1.mp4")
        self.assertEqual(status["input"]["protocol"], "Art-Net")
        self.assertEqual(status["input"]["source"], "127.0.0.1")
        self.assertEqual(status["slots"][:7], [1, 0, 0, 255, 0, 0, 200])
        self.assertEqual(status["banner"], "")
        self.assertGreater(status["memoryBytes"], 0)
        self.assertNotIn("priority", status["input"], "Art-Net has no priority")
        # Rates over the last second: a moving 25 fps clip's frames show (a plain colour has only
        # one picture); the dropped ones are a rate too, never negative.
        def counted():
            self.player.desk(2, 0, 0, 255, 0, 0, 200, count=4)
            code, s = self.browser("GET", "/api/status")
            return code == 200 and s["framesPerSecond"] > 5 and s
        rates = wait_for(counted, 30)
        self.assertTrue(rates)
        self.assertGreaterEqual(rates["droppedPerSecond"], 0)
        self.assertLessEqual(rates["droppedPerSecond"] + rates["framesPerSecond"], 100)
        self.assertGreaterEqual(rates["cpuPercent"], 0)
        # The clip's place moves on while it plays, within its length.
        def moved_on():
            code, s = self.browser("GET", "/api/status")
            return code == 200 and s["positionMs"] > max(status["positionMs"], 0) and s
        later = wait_for(moved_on, 30)
        self.assertTrue(later)
        self.assertGreater(later["lengthMs"], later["positionMs"])

    def events(self, who):
        """A live event stream of that browser, read on a thread: (curl, lines seen)."""
        curl = subprocess.Popen(["curl", "-sN", "-b", who.jar,
                                 f"http://127.0.0.1:{self.player.web_port}/api/events"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines = []
        threading.Thread(target=lambda: [lines.append(l) for l in curl.stdout], daemon=True).start()
        return curl, lines

    def test_logging_out_ends_that_sessions_event_stream_only(self):
        leaving, staying = Curl(self.player), Curl(self.player)
        for who in (leaving, staying):
            self.assertEqual(who.login()[0], 200)
        streams = [self.events(who) for who in (leaving, staying)]
        try:
            for curl, lines in streams:
                self.assertTrue(wait_for(lambda: b"event: status\n" in lines, 30), lines)
            self.assertEqual(leaving("POST", "/api/logout", {})[0], 200)
            # Cut at once (the stream would otherwise last as long as the browser stays).
            self.assertTrue(wait_for(lambda: streams[0][0].poll() is not None, 10),
                            "the stream of the session that logged out goes on")
            self.assertIsNone(streams[1][0].poll())
            self.assertEqual(leaving("GET", "/api/events")[0], 401)
            seen = len(streams[1][1])
            self.assertTrue(wait_for(lambda: len(streams[1][1]) > seen, 10),
                            "the other session's stream stopped too")
        finally:
            for curl, _ in streams:
                curl.kill()
                curl.wait()
                curl.stdout.close()

    def test_media_thumbnails_show_a_picture_of_each_file(self):
        # A busy machine may take too long once; the next request tries again.
        thumbnail = lambda name: wait_for(
            lambda: (lambda r: r[0] == 200 and r)(self.browser_bytes(f"/api/media/{name}/thumbnail.jpg")),
            120, 1)
        code, jpeg = thumbnail("1.mp4")
        self.assertEqual(code, 200)
        width, centre = picture_centre(jpeg)
        self.assertEqual(width, 160)
        self.assertTrue(all(abs(a - b) < 40 for a, b in zip(centre, (0x20, 0xc0, 0x40))), centre)
        # Replaced under the same name: the next thumbnail is of the new file.
        clip = os.path.join(self.player.dir, "clip.mp4")
        self.assertEqual(self.put("15.mp4", clip)[0], 200)
        first = thumbnail("15.mp4")[1]
        make_clip(os.path.join(self.player.dir, "red.mp4"), "0xc02020")
        self.assertEqual(self.put("15.mp4", os.path.join(self.player.dir, "red.mp4"))[0], 200)
        code, second = thumbnail("15.mp4")
        self.assertEqual(code, 200)
        self.assertNotEqual(first, second)
        red = picture_centre(second)[1]
        self.assertGreater(red[0], 150, red)
        self.assertEqual(self.browser("DELETE", "/api/media/15.mp4")[0], 200)
        self.assertEqual(self.browser("GET", "/api/media/15.mp4/thumbnail.jpg")[0], 404)
        # A path in the name matches no route at all, or is refused as a name.
        code, body = self.browser("GET", "/api/media/..%2Fkt.ini/thumbnail.jpg")
        self.assertIn(code, (400, 404))
        self.assertNotIn("[an]", json.dumps(body))
        self.assertEqual(Curl(self.player)("GET", "/api/media/1.mp4/thumbnail.jpg")[0], 401)

    def browser_bytes(self, path):
        out = subprocess.run(["curl", "-sS", "--path-as-is", "-b", self.browser.jar, "-o", "-",
                              "-w", "%{http_code}",
                              f"http://127.0.0.1:{self.player.web_port}{path}"],
                             capture_output=True, timeout=60).stdout
        return int(out[-3:]), out[:-3]

    def test_settings_are_checked_and_applied_as_config_does(self):
        code, body = self.browser("POST", "/api/settings", {"channel": 506})
        self.assertEqual(code, 400)
        self.assertEqual(body["field"], "channel")
        self.assertEqual(body["error"], "Channel: enter a whole number from 1 to 505.")
        code, body = self.browser("POST", "/api/settings", {"channel": 40, "preroll": 1})
        self.assertEqual(code, 200, body)
        self.assertIn("channel=40", self.player.ini())
        self.assertIn("preroll=1", self.player.ini())
        code, settings = self.browser("GET", "/api/settings")
        self.assertEqual(settings["channel"], 40)

        def cued():
            self.player.desk(1, 0, 0, 255, 0, 0, 200, channel=40, count=4)
            return self.browser("GET", "/api/status")[1]["slots"][:4] == [1, 0, 0, 255]
        self.assertTrue(wait_for(cued, 30), "the player never read the new start channel")
        self.assertEqual(self.browser("POST", "/api/settings", {"channel": 1})[0], 200)

    def put(self, name, path, extra=()):
        return self.browser("PUT", f"/api/media/{name}", path,
                            extra=["-H", "Content-Type: application/octet-stream"] + list(extra))

    def leftovers(self):
        return sorted(n for n in os.listdir(self.player.media) if n.startswith("."))

    def test_an_upload_lands_whole_under_its_number(self):
        clip = os.path.join(self.player.dir, "clip.mp4")
        code, body = self.put("12.mp4", clip)
        self.assertEqual(code, 200, body)
        with open(clip, "rb") as a, open(os.path.join(self.player.media, "12.mp4"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        def listed():
            code, listing = self.browser("GET", "/api/media")
            numbers = {m["number"]: m["files"] for m in listing["media"]}
            # ffprobe may time out on a busy machine; the next listing tries again.
            return 12 in numbers and "codec" in numbers[12][0] and numbers[12][0]
        entry = wait_for(listed, 60, 1)
        self.assertTrue(entry)
        self.assertEqual(entry["name"], "12.mp4")
        self.assertTrue(entry["wins"])
        self.assertEqual(entry["codec"], "h264")
        self.assertEqual((entry["width"], entry["height"]), (320, 240))
        self.assertEqual(self.leftovers(), [])
        code, _ = self.browser("POST", "/api/media/12.mp4/rename", {"to": 13})
        self.assertEqual(code, 200)
        self.assertEqual(self.browser("DELETE", "/api/media/13.mp4")[0], 200)
        self.assertFalse(os.path.exists(os.path.join(self.player.media, "13.mp4")))

    def test_bad_uploads_are_refused_and_leave_nothing(self):
        scratch = tempfile.mkdtemp(dir=self.player.dir)
        text = os.path.join(scratch, "notes.mp4")
        with open(text, "w") as f:
            f.write("These are my notes, not a video. " * 20)
        big = os.path.join(scratch, "big.mp4")
        with open(big, "wb") as f:
            f.write(b"\0\0\0\x20ftypisom" + os.urandom(2 << 20))
        outside = os.path.join(scratch, "precious.mp4")
        shutil.copy(os.path.join(self.player.dir, "clip.mp4"), outside)
        os.symlink(outside, os.path.join(self.player.media, "9.mp4"))
        clip = os.path.join(self.player.dir, "clip.mp4")
        before = sorted(os.listdir(self.player.media))
        cases = [
            ("..%2Fx.mp4", clip, 400, "must not contain a folder"),
            ("..%2F..%2Fkt.ini", clip, 400, "must not contain a folder"),
            ("x.mp4", clip, 400, "video number"),
            ("9.mp4", clip, 400, "symbolic link"),
            ("5.mp4", text, 415, "not a video or picture"),
            ("6.mp4", big, 413, "upload limit"),
        ]
        for name, path, status, words in cases:
            code, body = self.put(name, path)
            self.assertEqual(code, status, (name, body))
            self.assertIn(words, body["error"], name)
        # The same, with curl's 100-continue: refused before the body is sent.
        code, body = self.browser("PUT", "/api/media/6.mp4", big, extra=["-H", "Expect: 100-continue"])
        self.assertEqual(code, 413, body)
        with open(outside, "rb") as a, open(clip, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(sorted(os.listdir(self.player.media)), before)
        self.assertFalse(os.path.exists(os.path.join(self.player.dir, "x.mp4")))
        os.unlink(os.path.join(self.player.media, "9.mp4"))

    def test_an_upload_cut_off_half_way_leaves_nothing(self):
        with open(os.path.join(self.player.dir, "clip.mp4"), "rb") as f:
            clip = f.read()
        body = clip + b"\0" * (400_000 - len(clip))
        with socket.create_connection(("127.0.0.1", self.player.web_port)) as s:
            s.sendall((f"PUT /api/media/14.mp4 HTTP/1.1\r\nHost: x\r\nContent-Length: {len(body)}\r\n"
                       f"Cookie: kt_session={self.session()}\r\n"
                       f"X-CSRF-Token: {self.browser.csrf}\r\n\r\n").encode())
            s.sendall(body[:len(body) // 2])
            self.assertTrue(wait_for(lambda: self.leftovers() != [], 10),
                            "the upload never began")
        self.assertTrue(wait_for(lambda: self.leftovers() == [], 45), self.leftovers())
        self.assertFalse(os.path.exists(os.path.join(self.player.media, "14.mp4")))

    def session(self):
        with open(self.browser.jar) as f:
            return [line.split("\t")[-1].strip() for line in f if "kt_session" in line][0]

    def test_metrics_are_prometheus_text(self):
        from prometheus_client.parser import text_string_to_metric_families
        code, text = self.browser("GET", "/metrics", csrf=False)
        self.assertEqual(code, 200)
        families = {f.name: f for f in text_string_to_metric_families(text)}
        for name in ["kt_frames_shown", "kt_frames_dropped", "kt_cue_seconds", "kt_dmx_frames", "kt_refused_packets",
                     "kt_resident_memory_bytes", "kt_cpu_seconds", "kt_receiving"]:
            self.assertIn(name, families)
        self.assertGreater(families["kt_resident_memory_bytes"].samples[0].value, 1e6)
        dropped = families["kt_frames_dropped"].samples[0].value
        self.assertGreaterEqual(dropped, 0)
        self.assertLessEqual(dropped, families["kt_frames_shown"].samples[0].value + 1000)
        promtool = shutil.which("promtool")
        if promtool:
            check = subprocess.run([promtool, "check", "metrics"], input=text, text=True,
                                   capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_zz_the_allow_list_applies_to_the_console(self):
        code, body = self.browser("POST", "/api/settings", {"allow": "10.1.2.3"})
        self.assertEqual(code, 200, body)
        code, body = self.browser("GET", "/api/status")
        self.assertEqual(code, 403)
        self.assertIn("allow list", body["error"])
        self.assertEqual(Curl(self.player)("GET", "/metrics")[0], 403)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
