"""harness.py - drives the real Korvane binaries in a private X server for end-to-end tests.

Python 3 standard library only. Every test file builds on it like this:

    import harness

    def test_started(h):
        run = h.prepare_run(settings={"client": {"xres": "640", "yres": "480"}})
        game = h.start("korvane", cwd=run)
        game.wait_for("Game started!")
        window = h.find_window()
        h.key("F5")
        image = h.screenshot(window)          # the window's pixels, read from the screen
        harness.check(image.width == 640, "window is 640 wide")

    if __name__ == "__main__":
        harness.main(test_started)

Environment: KORVANE_SOURCE_DIR (the repository) and KORVANE_BUILD_DIR (the binaries);
ctest sets both. KORVANE_E2E_KEEP=1 keeps the temporary folders for inspection.
KORVANE_CLIENT_SUFFIX=_asan makes h.start("korvane") start korvane_asan; ctest does that
for a second run of every test file that holds the line "# e2e: also under ASan".

main(*tests)
    Runs each test function with a fresh Harness, prints "PASS <name>" or "FAIL <name>"
    with the traceback and the tail of every started process's output, stops everything
    the test started, and exits 0 only when every test passed.
check(condition, message) / check_equal(actual, expected, message)
    Assertions that raise TestFailure with a readable message.
wait_until(predicate, timeout=10, interval=0.05, message="...")
    Polls predicate() until it returns a true value (returned) or fails the test.

Harness (one per test; made by main, or use `with Harness() as h:`)
    h.display                  ":N" of the private Xvfb (1024x768x24, started on demand)
    h.temp                     the test's temporary folder
    h.binary(name)             KORVANE_BUILD_DIR/name (+ KORVANE_CLIENT_SUFFIX for "korvane");
                               fails the test if it is missing
    h.prepare_run(name="run", settings=None, prepare=True)
        A new run folder made by scripts/prepare_run.sh (folders, default config.ini and
        generated assets). settings is {section: {key: value}} written into config.ini
        over the defaults; "show_news" is 0 and "list_address" and "version_address" name
        a closed local port unless a test sets them. Returns the path.
    h.write_config(run, text)  Replaces config.ini with text (written as given, bytes ok).
    h.set_config(run, settings) Sets keys in config.ini, keeping every other line.
    h.read_config(run)          {section: {key: value}} as the file now holds it.
    h.start(name, args=(), cwd=None, env=None, binary=None)
        Starts a build binary (or the path `binary`) in its own process group with DISPLAY,
        ALSOFT_DRIVERS=null and LIBGL_ALWAYS_SOFTWARE=1, stdin from /dev/null, stdout and
        stderr to files. Returns a Process.
    h.start_server(args=(), cwd=None, env=None)
        Starts korvane_server with "--port 0" and returns (process, port) once it has
        bound its port; tests never probe for a free port themselves.
    h.find_window(name="Korvane", timeout=20)  X window id of the first matching window;
        also gives it the keyboard focus.
    h.focus(window)
    h.close_window(window)      asks the window to close, like a window manager's close button
    h.window_geometry(window)  (x, y, width, height) on the screen
    h.key(*names, window=None) press and release each key (xdotool names: "F5", "Escape",
        "Return", "w", "shift+Tab", ...)
    h.key_down(name) / h.key_up(name)
    h.type_text(text)          types text as key presses
    h.mouse_move(x, y, window=None) absolute, or relative to the window's corner
    h.mouse_move_relative(dx, dy)
    h.click(button=1) / h.mouse_down(button=1) / h.mouse_up(button=1)
    h.wheel(steps)             positive scrolls up (button 4), negative down (button 5)
    h.screenshot(window=None)  Image of the whole screen, or of the window's area
    h.wait_for_stable_screen(window=None, timeout=30, uniform_ok=False, tolerance=0)
                               the Image once two captures in a row agree (to within a mean
                               sample difference of tolerance), showing more than one colour
                               unless uniform_ok: drawing has settled
    h.save_debug(image, name)  writes name.png into the test's folder (kept on failure)
    h.cleanup()                stops every process this harness started (also at exit)

Process
    p.wait_for(pattern, timeout=20, regex=False, stream="any")
        The first output line (stdout, stderr or both) containing pattern (or matching
        the regex) that has not been returned before; fails the test on timeout or when
        the process exits first. Lines are returned without the newline, colour codes
        removed.
    p.lines(stream="any")       every output line so far
    p.stdout_text() / p.stderr_text()
    p.wait_exit(timeout=20)     exit status; fails the test on timeout
    p.running()
    p.stop(timeout=5)           SIGTERM to its group, then SIGKILL; returns the status
    p.pid, p.name, p.cwd

Image (8-bit samples, rows top first)
    Image(width, height, channels, data)     channels 1, 2, 3 or 4
    image.pixel(x, y) -> tuple; image.crop(x, y, w, h); image.rgb() -> Image with 3
    image.count(predicate) pixels whose tuple satisfies predicate
    image.colors()             set of distinct pixel tuples
png_read(path) -> Image        grey, grey+alpha, RGB, RGBA or palette (any bit depth; 16-bit
                               samples keep their high byte), non-interlaced; 8-bit samples out
png_decode(bytes) -> Image
png_write(path, image)
xwd_decode(bytes) -> Image     the output of `xwd -root -silent`, as RGB
"""

import atexit
import ctypes
import itertools
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

SCREEN_WIDTH = 1024
SCREEN_HEIGHT = 768
_ANSI = re.compile(r"\x1b\[[0-9;]*[A-Za-z]")


class TestFailure(AssertionError):
    pass


def check(condition, message="check failed"):
    if not condition:
        raise TestFailure(message)


def check_equal(actual, expected, message=""):
    if actual != expected:
        raise TestFailure("%s: expected %r, got %r" % (message or "values differ", expected, actual))


def wait_until(predicate, timeout=10.0, interval=0.05, message="condition not reached"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TestFailure("%s (after %.1f s)" % (message, timeout))
        time.sleep(interval)


def source_dir():
    path = os.environ.get("KORVANE_SOURCE_DIR")
    if not path:
        path = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    return path


def build_dir():
    path = os.environ.get("KORVANE_BUILD_DIR")
    if not path:
        path = os.path.join(source_dir(), "build", "main")
    return path


# Every process group any harness started, so that an exit of the interpreter (normal,
# exception or SIGTERM from ctest's time-out) still stops them.
_live_groups = set()


def _kill_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _kill_all_groups():
    for pgid in list(_live_groups):
        _kill_group(pgid, signal.SIGKILL)
    _live_groups.clear()


atexit.register(_kill_all_groups)


def _on_signal(signum, frame):
    _kill_all_groups()
    sys.exit(128 + signum)


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _on_signal)

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _child_setup():
    # Own process group (so a stop reaches its children) and death with the harness
    # even when the harness itself is killed with SIGKILL.
    os.setsid()
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


_process_numbers = itertools.count(1)


class Process:
    def __init__(self, name, argv, cwd, env, out_dir):
        self.name = name
        self.cwd = cwd
        self.argv = argv
        base = os.path.join(out_dir, "%s-%d" % (name, next(_process_numbers)))
        self.stdout_path = base + ".stdout"
        self.stderr_path = base + ".stderr"
        self._seen = set()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                          stdout=out, stderr=err, preexec_fn=_child_setup)
        self.pid = self.popen.pid
        _live_groups.add(self.pid)

    def _read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def stdout_text(self):
        return self._read(self.stdout_path)

    def stderr_text(self):
        return self._read(self.stderr_path)

    def _stream_lines(self, which):
        text = self.stdout_text() if which == "stdout" else self.stderr_text()
        complete = text.split("\n")
        complete.pop()  # empty after the last newline, or a line still being written
        return [_ANSI.sub("", line).rstrip("\r") for line in complete]

    def _streams(self, stream):
        check(stream in ("stdout", "stderr", "any"), "unknown stream %r" % stream)
        return ("stdout", "stderr") if stream == "any" else (stream,)

    def lines(self, stream="any"):
        result = []
        for which in self._streams(stream):
            result.extend(self._stream_lines(which))
        return result

    def running(self):
        return self.popen.poll() is None

    def wait_for(self, pattern, timeout=20.0, regex=False, stream="any"):
        matcher = re.compile(pattern) if regex else None
        deadline = time.monotonic() + timeout
        while True:
            exited = not self.running()
            for which in self._streams(stream):
                for index, line in enumerate(self._stream_lines(which)):
                    key = (which, index)
                    if key in self._seen:
                        continue
                    found = matcher.search(line) if matcher else (pattern in line)
                    if found:
                        self._seen.add(key)
                        return line
            if exited:
                raise TestFailure("%s exited with status %s before printing %r" %
                                  (self.name, self.popen.returncode, pattern))
            if time.monotonic() >= deadline:
                raise TestFailure("%s did not print %r within %.0f s" % (self.name, pattern, timeout))
            time.sleep(0.05)

    def wait_exit(self, timeout=20.0):
        try:
            status = self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("%s still running after %.0f s" % (self.name, timeout))
        self._reap_group()
        return status

    def _reap_group(self):
        _kill_group(self.pid, signal.SIGKILL)
        _live_groups.discard(self.pid)

    def stop(self, timeout=5.0):
        if self.running():
            _kill_group(self.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                _kill_group(self.pid, signal.SIGKILL)
                self.popen.wait()
        self._reap_group()
        return self.popen.returncode

    def tail(self, count=40):
        parts = []
        for label, text in (("stdout", self.stdout_text()), ("stderr", self.stderr_text())):
            lines = text.splitlines()[-count:]
            parts.append("---- %s %s (%d lines shown) ----" % (self.name, label, len(lines)))
            parts.extend(_ANSI.sub("", l) for l in lines)
        return "\n".join(parts)


class Harness:
    def __init__(self, name="e2e"):
        self.name = name
        self.temp = tempfile.mkdtemp(prefix="korvane-%s-" % name)
        self.processes = []
        self._xvfb = None
        self._display = None
        self.failed = False

    # -- life time ---------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.failed = True
        self.cleanup()
        return False

    def cleanup(self):
        for p in reversed(self.processes):
            p.stop(timeout=3)
        if self._xvfb is not None:
            self._xvfb.terminate()
            try:
                self._xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self._xvfb.kill()
                self._xvfb.wait()
            _live_groups.discard(self._xvfb.pid)
            _kill_group(self._xvfb.pid, signal.SIGKILL)
            self._xvfb = None
        keep = os.environ.get("KORVANE_E2E_KEEP") == "1" or self.failed
        if keep:
            print("kept test folder %s" % self.temp)
        else:
            shutil.rmtree(self.temp, ignore_errors=True)

    # -- the X server ------------------------------------------------------------------

    @property
    def display(self):
        if self._display is None:
            self._start_xvfb()
        return self._display

    def _start_xvfb(self):
        check(shutil.which("Xvfb") is not None, "Xvfb is not installed (bash scripts/setup.sh)")
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT), "-nolisten", "tcp", "-noreset",
             "+extension", "GLX"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.temp, "xvfb.log"), "wb"), stderr=subprocess.STDOUT,
            preexec_fn=_child_setup)
        _live_groups.add(self._xvfb.pid)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        os.set_blocking(read_end, False)
        while not number.endswith(b"\n"):
            if self._xvfb.poll() is not None:
                break
            if time.monotonic() > deadline:
                break
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        check(number.strip().isdigit(), "Xvfb did not start: %s" % self._read_xvfb_log())
        self._display = ":" + number.strip().decode()

    def _read_xvfb_log(self):
        try:
            with open(os.path.join(self.temp, "xvfb.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-2000:]
        except OSError:
            return ""

    def env(self, extra=None):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env["ALSOFT_DRIVERS"] = "null"
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        env.pop("XAUTHORITY", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        if extra:
            env.update(extra)
        return env

    # -- run folders and config.ini ----------------------------------------------------

    def binary(self, name):
        if name == "korvane":
            name += os.environ.get("KORVANE_CLIENT_SUFFIX", "")
        path = os.path.join(build_dir(), name)
        check(os.access(path, os.X_OK), "binary %s not built" % path)
        return path

    def prepare_run(self, name="run", settings=None, prepare=True):
        run = os.path.join(self.temp, name)
        os.makedirs(run, exist_ok=True)
        if prepare:
            script = os.path.join(source_dir(), "scripts", "prepare_run.sh")
            result = subprocess.run(["bash", script, run, build_dir()], capture_output=True,
                                    env=self.env() if self._display else None)
            check(result.returncode == 0, "prepare_run.sh failed: %s" %
                  result.stderr.decode("utf-8", "replace")[-2000:])
        # No test asks the internet: the list and version addresses point at a closed local
        # port unless a test serves its own.
        merged = {"client": {"show_news": "0", "list_address": "http://127.0.0.1:9/serverlist.json",
                             "version_address": "http://127.0.0.1:9/korvane/version/"}}
        for section, values in (settings or {}).items():
            merged.setdefault(section, {}).update(values)
        self.set_config(run, merged)
        return run

    def write_config(self, run, text):
        data = text if isinstance(text, bytes) else text.encode()
        with open(os.path.join(run, "config.ini"), "wb") as f:
            f.write(data)

    def set_config(self, run, settings):
        path = os.path.join(run, "config.ini")
        try:
            with open(path, "rb") as f:
                lines = f.read().decode("latin-1").split("\r\n")
        except FileNotFoundError:
            lines = []
        if lines and lines[-1] == "":
            lines.pop()
        pending = {s: dict(v) for s, v in settings.items()}
        section = None
        out = []

        def flush_section(name):
            for key, value in pending.pop(name, {}).items():
                out.append("%-31s= %s" % (key, value))

        for line in lines:
            stripped = line.strip()
            if stripped.startswith("[") and stripped.endswith("]"):
                if section is not None:
                    flush_section(section)
                section = stripped[1:-1].strip()
                out.append(line)
                continue
            if "=" in line and section in pending:
                key = line.split("=", 1)[0].strip()
                if key in pending[section]:
                    out.append("%-31s= %s" % (key, pending[section].pop(key)))
                    continue
            out.append(line)
        if section is not None:
            flush_section(section)
        for name in list(pending):
            out.append("[%s]" % name)
            flush_section(name)
        with open(path, "wb") as f:
            f.write(("\r\n".join(out) + "\r\n").encode("latin-1"))

    def read_config(self, run):
        result = {}
        section = None
        with open(os.path.join(run, "config.ini"), "rb") as f:
            for line in f.read().decode("latin-1").splitlines():
                stripped = line.strip()
                if stripped.startswith("[") and stripped.endswith("]"):
                    section = stripped[1:-1].strip()
                    result.setdefault(section, {})
                elif "=" in stripped and section is not None:
                    key, value = stripped.split("=", 1)
                    result[section][key.strip()] = value.strip()
        return result

    # -- processes ---------------------------------------------------------------------

    def start(self, name, args=(), cwd=None, env=None, binary=None):
        path = binary or self.binary(name)
        process = Process(os.path.basename(name), [path] + list(args), cwd or self.temp,
                          self.env(env), self.temp)
        self.processes.append(process)
        return process

    def start_server(self, args=(), cwd=None, env=None):
        """Starts korvane_server on a port it picks itself ("--port 0": no race with other
        tests for a free port); returns (process, port) once it listens."""
        process = self.start("korvane_server", ["--port", "0"] + list(args), cwd=cwd, env=env)
        line = process.wait_for(r"^port \d+$", regex=True, timeout=60)
        return process, int(line.split()[1])

    # -- X input -----------------------------------------------------------------------

    def xdotool(self, *args, timeout=20.0):
        check(shutil.which("xdotool") is not None, "xdotool is not installed")
        try:
            result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(),
                                    capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("xdotool %s timed out" % " ".join(map(str, args)))
        check(result.returncode == 0, "xdotool %s failed: %s" %
              (" ".join(map(str, args)), result.stderr.decode("utf-8", "replace")))
        return result.stdout.decode().strip()

    def find_window(self, name="Korvane", timeout=20.0):
        # --sync waits for the window to be mapped; the subprocess time-out bounds it.
        output = self.xdotool("search", "--sync", "--onlyvisible", "--name", name, timeout=timeout)
        check(output != "", "no window named %r" % name)
        window = output.split()[0]
        self.focus(window)
        return window

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def window_geometry(self, window):
        output = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in output.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def key(self, *names, window=None):
        args = ["key", "--delay", "30"]
        if window is not None:
            args += ["--window", window]
        self.xdotool(*(args + list(names)))

    def key_down(self, name):
        self.xdotool("keydown", name)

    def key_up(self, name):
        self.xdotool("keyup", name)

    def type_text(self, text):
        self.xdotool("type", "--delay", "20", "--", text)

    def mouse_move(self, x, y, window=None):
        if window is not None:
            self.xdotool("mousemove", "--window", window, "--sync", x, y)
        else:
            self.xdotool("mousemove", "--sync", x, y)

    def mouse_move_relative(self, dx, dy):
        self.xdotool("mousemove_relative", "--", dx, dy)

    def click(self, button=1):
        self.xdotool("click", button)

    def mouse_down(self, button=1):
        self.xdotool("mousedown", button)

    def mouse_up(self, button=1):
        self.xdotool("mouseup", button)

    def wheel(self, steps):
        if steps:
            self.xdotool("click", "--repeat", abs(steps), "--delay", "20", 4 if steps > 0 else 5)

    def close_window(self, window):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
        x11_send_delete_window(self.display, int(window, 0) if isinstance(window, str) else window)

    # -- screenshots -------------------------------------------------------------------

    def screenshot(self, window=None):
        check(shutil.which("xwd") is not None, "xwd is not installed (package x11-apps)")
        result = subprocess.run(["xwd", "-root", "-silent"], env=self.env(), capture_output=True,
                                timeout=20)
        check(result.returncode == 0, "xwd failed: %s" % result.stderr.decode("utf-8", "replace"))
        image = xwd_decode(result.stdout)
        if window is None:
            return image
        x, y, w, h = self.window_geometry(window)
        return image.crop(x, y, w, h)

    def wait_for_stable_screen(self, window=None, timeout=30.0, interval=0.2, uniform_ok=False,
                               tolerance=0.0):
        """The window's (or screen's) image once two captures in a row agree: their samples
        differ by at most tolerance on average (0: identical). Unless uniform_ok, the image
        must also show more than one colour: the program has drawn and settled."""
        last = [None]

        def settled():
            image = self.screenshot(window)
            previous, last[0] = last[0], image
            if previous is None or len(previous.data) != len(image.data):
                return None
            if tolerance <= 0:
                if image.data != previous.data:
                    return None
            elif sum(abs(a - b) for a, b in zip(image.data, previous.data)) > tolerance * len(image.data):
                return None
            n = image.channels
            if not uniform_ok and image.data == image.data[:n] * (len(image.data) // n):
                return None
            return image

        return wait_until(settled, timeout, interval, message="the screen did not settle")

    def save_debug(self, image, name):
        path = os.path.join(self.temp, name if name.endswith(".png") else name + ".png")
        png_write(path, image)
        return path


# -- a minimal X11 client: just enough protocol to send WM_DELETE_WINDOW -------------------

def _x11_read(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise TestFailure("X server closed the connection")
        data += chunk
    return data


def _x11_reply(sock):
    """The next reply, skipping events; an X error fails the test."""
    while True:
        packet = _x11_read(sock, 32)
        if packet[0] == 0:
            raise TestFailure("X error %d" % packet[1])
        if packet[0] == 1:
            extra = struct.unpack("<I", packet[4:8])[0]
            return packet + _x11_read(sock, extra * 4)


def _x11_intern_atom(sock, name):
    data = name.encode()
    padded = data + b"\0" * (-len(data) % 4)
    sock.sendall(struct.pack("<BBHHH", 16, 0, 2 + len(padded) // 4, len(data), 0) + padded)
    return struct.unpack("<I", _x11_reply(sock)[8:12])[0]


def x11_send_delete_window(display, window):
    import socket
    number = display.lstrip(":").split(".")[0]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    try:
        sock.connect("/tmp/.X11-unix/X" + number)
        sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = _x11_read(sock, 8)
        if head[0] != 1:
            raise TestFailure("X connection refused")
        _x11_read(sock, struct.unpack("<H", head[6:8])[0] * 4)
        protocols = _x11_intern_atom(sock, "WM_PROTOCOLS")
        delete = _x11_intern_atom(sock, "WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        _x11_intern_atom(sock, "WM_PROTOCOLS")  # a round trip: the event has been sent
    finally:
        sock.close()


# -- images ----------------------------------------------------------------------------

class Image:
    def __init__(self, width, height, channels, data):
        self.width = width
        self.height = height
        self.channels = channels
        self.data = bytearray(data)
        if len(self.data) != width * height * channels:
            raise ValueError("image data is %d bytes, expected %d" %
                             (len(self.data), width * height * channels))

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        offset = (y * self.width + x) * self.channels
        return tuple(self.data[offset:offset + self.channels])

    def crop(self, x, y, width, height):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + width), min(self.height, y + height)
        width, height = max(0, x1 - x0), max(0, y1 - y0)
        stride = self.width * self.channels
        out = bytearray()
        for row in range(y0, y1):
            start = row * stride + x0 * self.channels
            out += self.data[start:start + width * self.channels]
        return Image(width, height, self.channels, out)

    def rgb(self):
        if self.channels == 3:
            return self
        out = bytearray(self.width * self.height * 3)
        n = self.channels
        if n >= 3:
            for c in range(3):
                out[c::3] = self.data[c::n]
        else:
            for c in range(3):
                out[c::3] = self.data[0::n]
        return Image(self.width, self.height, 3, out)

    def pixels(self):
        n = self.channels
        data = self.data
        return [tuple(data[i:i + n]) for i in range(0, len(data), n)]

    def count(self, predicate):
        return sum(1 for p in self.pixels() if predicate(p))

    def colors(self):
        return set(self.pixels())


def xwd_decode(data):
    """The RGB image of an X window dump (ZPixmap, 24 or 32 bits per pixel)."""
    if len(data) < 100:
        raise ValueError("xwd dump too short")
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order,
     _bitmap_unit, _bitmap_order, _bitmap_pad, bits_per_pixel, bytes_per_line, _visual,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _colormap_entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("unsupported xwd dump: version %d format %d %d bpp" %
                         (version, pixmap_format, bits_per_pixel))
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8
    pixels = data[offset:offset + bytes_per_line * height]
    if len(pixels) < bytes_per_line * height:
        raise ValueError("xwd dump truncated")
    out = bytearray(width * height * 3)
    standard = (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF)
    if standard:
        # Bytes of one pixel, lowest first, are blue, green, red for LSBFirst.
        order = (2, 1, 0) if byte_order == 0 else ((1, 2, 3) if step == 4 else (0, 1, 2))
        for row in range(height):
            line = pixels[row * bytes_per_line:row * bytes_per_line + width * step]
            base = row * width * 3
            for c in range(3):
                out[base + c:base + width * 3:3] = line[order[c]::step]
        return Image(width, height, 3, out)

    def shift_of(mask):
        return (mask & -mask).bit_length() - 1

    masks = [(m, shift_of(m)) for m in (red_mask, green_mask, blue_mask)]
    endian = "little" if byte_order == 0 else "big"
    i = 0
    for row in range(height):
        base = row * bytes_per_line
        for col in range(width):
            value = int.from_bytes(pixels[base + col * step:base + col * step + step], endian)
            for mask, shift in masks:
                out[i] = ((value & mask) >> shift) & 0xFF
                i += 1
    return Image(width, height, 3, out)


_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def _unfilter(raw, stride, height, bpp):
    out = bytearray(stride * height)
    previous = bytearray(stride)
    pos = 0
    for row in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 0:
            pass
        elif kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                if pa <= pb and pa <= pc:
                    predictor = a
                elif pb <= pc:
                    predictor = b
                else:
                    predictor = c
                line[i] = (line[i] + predictor) & 0xFF
        else:
            raise ValueError("bad PNG filter %d in row %d" % (kind, row))
        out[row * stride:(row + 1) * stride] = line
        previous = line
    return out


def png_decode(data):
    if data[:8] != _PNG_SIGNATURE:
        raise ValueError("not a PNG file")
    pos = 8
    header = None
    palette = None
    transparency = None
    idat = bytearray()
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError("PNG chunk %r truncated" % kind)
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError("PNG chunk %r has a bad CRC" % kind)
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            transparency = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("PNG without IHDR")
    width, height, depth, color_type, _compression, _filter, interlace = header
    allowed = {0: (1, 2, 4, 8, 16), 3: (1, 2, 4, 8)}.get(color_type, (8, 16))
    if color_type not in _PNG_CHANNELS or depth not in allowed or interlace != 0:
        raise ValueError("unsupported PNG: depth %d colour type %d interlace %d" %
                         (depth, color_type, interlace))
    channels = _PNG_CHANNELS[color_type]
    raw = zlib.decompress(bytes(idat))
    stride = (width * channels * depth + 7) // 8
    if len(raw) < (stride + 1) * height:
        raise ValueError("PNG image data too short")
    rows = _unfilter(raw, stride, height, max(1, channels * depth // 8))
    if depth == 16:
        pixels = rows[0::2]  # the high byte of each sample
    elif depth < 8:
        per_byte = 8 // depth
        mask = (1 << depth) - 1
        scale = 1 if color_type == 3 else 255 // mask
        pixels = bytearray(width * height)
        for y in range(height):
            line = rows[y * stride:(y + 1) * stride]
            for x in range(width):
                shift = 8 - depth * (x % per_byte + 1)
                pixels[y * width + x] = ((line[x // per_byte] >> shift) & mask) * scale
    else:
        pixels = rows
    if color_type != 3:
        return Image(width, height, channels, pixels)
    if palette is None:
        raise ValueError("palette PNG without PLTE")
    alpha = bytes(transparency or b"")
    out = bytearray(width * height * 4)
    for i, index in enumerate(pixels):
        if index * 3 + 3 > len(palette):
            raise ValueError("palette index %d out of range" % index)
        out[i * 4:i * 4 + 3] = palette[index * 3:index * 3 + 3]
        out[i * 4 + 3] = alpha[index] if index < len(alpha) else 255
    return Image(width, height, 4, out)


def png_read(path):
    with open(path, "rb") as f:
        return png_decode(f.read())


def png_write(path, image):
    color_type = {1: 0, 2: 4, 3: 2, 4: 6}[image.channels]
    stride = image.width * image.channels
    raw = bytearray()
    for row in range(image.height):
        raw.append(0)
        raw += image.data[row * stride:(row + 1) * stride]

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", image.width, image.height, 8, color_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(_PNG_SIGNATURE + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


# -- running tests ---------------------------------------------------------------------

def main(*tests):
    """Runs each test function with its own Harness; exits 0 only if all passed."""
    failures = 0
    for test in tests:
        name = test.__name__
        started = time.monotonic()
        h = Harness(name)
        try:
            test(h)
        except Exception:
            failures += 1
            h.failed = True
            print("FAIL %s (%.1f s)" % (name, time.monotonic() - started))
            traceback.print_exc(file=sys.stdout)
            for p in h.processes:
                print(p.tail())
        else:
            print("PASS %s (%.1f s)" % (name, time.monotonic() - started))
        finally:
            try:
                h.cleanup()
            except Exception:
                traceback.print_exc(file=sys.stdout)
        sys.stdout.flush()
    print("%d of %d passed" % (len(tests) - failures, len(tests)))
    sys.exit(1 if failures else 0)
