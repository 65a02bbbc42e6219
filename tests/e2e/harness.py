"""harness.py - drives the real Korvane binaries in a private X server for end-to-end tests.

Python 3 with Debian's Pillow (python3-pil) for pictures and python3-xlib for talking to the
X server. Every test file builds on it like this:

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
ctest sets both, and KORVANE_E2E_TEMP (the folder the tests' temporary folders are made in,
by default the system's; ctest's is Testing/e2e in the build folder). KORVANE_E2E_KEEP=1
keeps the temporary folders for inspection.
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
    h.screen_size              (width, height) of that screen; a test that needs a larger
                               window sets it before the display starts
    h.temp                     the test's temporary folder
    h.binary(name)             KORVANE_BUILD_DIR/name (+ KORVANE_CLIENT_SUFFIX for "korvane");
                               fails the test if it is missing
    h.prepare_run(name="run", settings=None, prepare=True)
        A new run folder made by scripts/prepare_run.sh (folders, default config.ini and
        generated assets). settings is {section: {key: value}} written into config.ini
        over the defaults; "show_news" is 0, "hud_scale" is 1 (the screen tests' hand-worked
        positions) and "list_address" and "version_address" name a closed local port
        unless a test sets them. Returns the path.
    h.write_config(run, text)  Replaces config.ini with text (written as given, bytes ok).
    h.set_config(run, settings) Sets keys in config.ini, keeping every other line.
    h.read_config(run)          {section: {key: value}} as the file now holds it.
    h.start(name, args=(), cwd=None, env=None, binary=None)
        Starts a build binary (or the path `binary`) in its own process group with DISPLAY,
        ALSOFT_DRIVERS=null and LIBGL_ALWAYS_SOFTWARE=1, stdin from /dev/null, stdout and
        stderr to files. Returns a Process.
    h.start_server(args=(), cwd=None, env=None, plain_map=True)
        Starts korvane_server with "--port 0" and returns (process, port) once it has
        bound its port; tests never probe for a free port themselves. Without "--map" in
        args it serves the plain terrain ("--plain-map") the tests' positions are worked
        out on, unless plain_map is False (the generated world, as the program's default).
    h.start_windows(name, args=(), cwd=None, env=None)
        Starts KORVANE_WINDOWS_DIR/name.exe (a Windows build, scripts/build.sh windows)
        under Wine through tests/wine/run.sh, in a Wine folder of its own inside h.temp;
        otherwise as h.start. The first start of a Wine folder takes some seconds.
    h.find_window(name="Korvane", timeout=20)  X window id of the first matching window;
        also gives it the keyboard focus.
    h.focus(window)
    h.close_window(window)      asks the window to close, like a window manager's close button
    h.window_geometry(window)  (x, y, width, height) of the window's inside on the screen
    h.xlib()                   the harness's python-xlib connection to the X server
    h.key(*names, window=None) press and release each key (xdotool names: "F5", "Escape",
        "Return", "w", "shift+Tab", ...)
    h.key_down(name) / h.key_up(name)
    h.type_text(text)          types text as key presses
    h.mouse_move(x, y, window=None) absolute, or relative to the window's corner
    h.mouse_move_relative(dx, dy)
    h.click(button=1) / h.mouse_down(button=1) / h.mouse_up(button=1)
    h.wheel(steps)             positive scrolls up (button 4), negative down (button 5)
    h.screenshot(window=None)  RGB Image of the whole screen, or of the window's area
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
    Image(pil)                 wraps a Pillow image of mode L, LA, RGB or RGBA (image.pil)
    image.width, image.height, image.channels (1 to 4), image.data (the samples as bytes)
    image.pixel(x, y) -> tuple; image.crop(x, y, w, h) (clipped to the image);
    image.rgb() -> Image with 3; image.pixels() -> list of tuples
    image.count(predicate) pixels whose tuple satisfies predicate
    image.colors()             set of distinct pixel tuples
    image.downscale(factor)    each factor x factor block as its mean colour (RGB)
changed_pixels(a, b, threshold=0)  pixels of two same-sized pictures whose samples differ by
                               more than threshold in sum
mean_difference(a, b)          the mean difference of their samples
png_read(path) -> Image        grey, grey+alpha, RGB or RGBA; palette pictures become RGBA,
                               1-bit ones grey, 16-bit samples keep their high byte
png_write(path, image)
"""

import atexit
import ctypes
import functools
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import PIL.Image
from PIL import ImageChops, ImageStat
import Xlib.display
import Xlib.error
import Xlib.protocol.event
from Xlib import X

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
        # The complete lines of each stream read so far, the bytes of them taken, and the
        # start of a line still being written: a wait reads only what was added since the
        # last look, so a long log is not read and split again on every poll.
        self._lines = {"stdout": [], "stderr": []}
        self._taken = {"stdout": 0, "stderr": 0}
        self._partial = {"stdout": b"", "stderr": b""}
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
        try:
            with open(self.stdout_path if which == "stdout" else self.stderr_path, "rb") as f:
                f.seek(self._taken[which])
                added = f.read()
        except FileNotFoundError:
            added = b""
        self._taken[which] += len(added)
        complete = (self._partial[which] + added).split(b"\n")
        self._partial[which] = complete.pop()  # empty after the last newline, or a line still being written
        self._lines[which].extend(_ANSI.sub("", line.decode("utf-8", "replace")).rstrip("\r") for line in complete)
        return self._lines[which]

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
        # Under ctest, in the build folder: the system's temporary folder is shared, and a
        # glob that cleans it up must not take a running test's files.
        parent = os.environ.get("KORVANE_E2E_TEMP") or None
        if parent:
            os.makedirs(parent, exist_ok=True)
        self.temp = tempfile.mkdtemp(prefix="korvane-%s-" % name, dir=parent)
        self.processes = []
        self._xvfb = None
        self._display = None
        self._x = None
        self._raw_mode = None
        self.screen_size = (SCREEN_WIDTH, SCREEN_HEIGHT)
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
        if self._x is not None:
            self._x.close()
            self._x = None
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
             "%dx%dx24" % self.screen_size, "-nolisten", "tcp", "-noreset",
             "+extension", "GLX"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(self.temp, "xvfb.log"), "wb"), stderr=subprocess.STDOUT,
            preexec_fn=_child_setup)
        _live_groups.add(self._xvfb.pid)
        os.close(write_end)
        number = b""
        started = time.monotonic()
        os.set_blocking(read_end, False)
        # Xvfb writes its display number once it is ready for clients. What happened
        # instead is named in the failure, with the time it took and Xvfb's own log.
        problem = None
        while not number.endswith(b"\n"):
            try:
                chunk = os.read(read_end, 16)
            except BlockingIOError:
                if self._xvfb.poll() is not None:
                    problem = "Xvfb exited with status %s" % self._xvfb.returncode
                    break
                if time.monotonic() - started > 20:
                    problem = "Xvfb gave no display number"
                    break
                time.sleep(0.02)
                continue
            if not chunk:
                # The end of the pipe: Xvfb closed it, most often by exiting.
                try:
                    problem = "Xvfb exited with status %s" % self._xvfb.wait(2)
                except subprocess.TimeoutExpired:
                    problem = "Xvfb closed the display descriptor without a number"
                break
            number += chunk
        os.close(read_end)
        if problem is None and not number.strip().isdigit():
            problem = "Xvfb reported the display %r" % number.decode("utf-8", "replace")
        check(problem is None, "%s after %.1f s; its log: %s" %
              (problem, time.monotonic() - started, self._read_xvfb_log()))
        self._display = ":" + number.strip().decode()

    def _read_xvfb_log(self):
        try:
            with open(os.path.join(self.temp, "xvfb.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-2000:]
        except OSError:
            return ""

    def xlib(self):
        """The harness's own connection to the X server, opened on first use and kept: a
        screenshot is one request on it rather than a new program."""
        if self._x is None:
            try:
                self._x = Xlib.display.Display(self.display)
            except Xlib.error.DisplayError as error:
                raise TestFailure("cannot connect to X display %s: %s" % (self.display, error))
            self._raw_mode = self._screen_raw_mode()
        return self._x

    def _screen_raw_mode(self):
        """Pillow's name for the layout of the root window's ZPixmap pixels (8 bits each of
        red, green and blue in a 32-bit word)."""
        info = self._x.display.info
        screen = self._x.screen()
        depth = screen.root_depth
        bits = {f.depth: f.bits_per_pixel for f in info.pixmap_formats}.get(depth)
        masks = [(v.red_mask, v.green_mask, v.blue_mask) for d in screen.allowed_depths
                 for v in d.visuals if v.visual_id == screen.root_visual]
        check(depth == 24 and bits == 32 and masks == [(0xFF0000, 0xFF00, 0xFF)],
              "unsupported screen format: depth %s, %s bits per pixel, masks %s" % (depth, bits, masks))
        return "BGRX" if info.image_byte_order == X.LSBFirst else "XRGB"

    def _window(self, window):
        return self.xlib().create_resource_object("window", int(window, 0) if isinstance(window, str) else window)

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
        merged = {"client": {"show_news": "0", "hud_scale": "1", "list_address": "http://127.0.0.1:9/serverlist.json",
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

    def start_windows(self, name, args=(), cwd=None, env=None):
        folder = os.environ.get("KORVANE_WINDOWS_DIR") or os.path.join(source_dir(), "build", "windows")
        program = os.path.join(folder, name + ".exe")
        check(os.path.exists(program), "Windows program %s not built" % program)
        extra = {"TMPDIR": self.temp}
        extra.update(env or {})
        return self.start(name, [program] + list(args), cwd=cwd, env=extra,
                          binary=os.path.join(source_dir(), "tests", "wine", "run.sh"))

    def start_server(self, args=(), cwd=None, env=None, plain_map=True):
        """Starts korvane_server on a port it picks itself ("--port 0": no race with other
        tests for a free port); returns (process, port) once it listens."""
        args = list(args)
        if plain_map and "--map" not in args:
            args = ["--plain-map"] + args
        process = self.start("korvane_server", ["--port", "0"] + args, cwd=cwd, env=env)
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
        target = self._window(window)
        try:
            size = target.get_geometry()
            # Where the screen's corner lies in the window's coordinates: minus its position.
            corner = target.translate_coords(self._x.screen().root, 0, 0)
        except Xlib.error.XError as error:
            raise TestFailure("no geometry of window %s: %s" % (window, error))
        return -corner.x, -corner.y, size.width, size.height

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
        """Asks the window to close as a window manager's close button does: a WM_PROTOCOLS
        client message naming WM_DELETE_WINDOW."""
        x = self.xlib()
        target = self._window(window)
        message = Xlib.protocol.event.ClientMessage(
            window=target, client_type=x.intern_atom("WM_PROTOCOLS"),
            data=(32, [x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        caught = Xlib.error.CatchError()
        target.send_event(message, onerror=caught)
        x.sync()  # the server has handled the request, and reported any error
        check(caught.get_error() is None, "closing window %s: %s" % (window, caught.get_error()))

    # -- screenshots -------------------------------------------------------------------

    def screenshot(self, window=None):
        """The screen's pixels (or those of the window's area, clipped to the screen) as an
        RGB Image, read straight from the X server."""
        x = self.xlib()
        screen = x.screen()
        if window is None:
            left, top, width, height = 0, 0, screen.width_in_pixels, screen.height_in_pixels
        else:
            left, top, width, height = self.window_geometry(window)
        right = min(left + width, screen.width_in_pixels)
        bottom = min(top + height, screen.height_in_pixels)
        left, top = max(0, left), max(0, top)
        width, height = max(0, right - left), max(0, bottom - top)
        if width == 0 or height == 0:
            return Image(PIL.Image.new("RGB", (width, height)))
        try:
            reply = screen.root.get_image(left, top, width, height, X.ZPixmap, 0xFFFFFFFF)
        except Xlib.error.XError as error:
            raise TestFailure("screen capture failed: %s" % error)
        return Image(PIL.Image.frombytes("RGB", (width, height), reply.data, "raw", self._raw_mode))

    def wait_for_stable_screen(self, window=None, timeout=30.0, interval=0.2, uniform_ok=False,
                               tolerance=0.0):
        """The window's (or screen's) image once two captures in a row agree: their samples
        differ by at most tolerance on average (0: identical). Unless uniform_ok, the image
        must also show more than one colour: the program has drawn and settled."""
        last = [None]

        def settled():
            image = self.screenshot(window)
            previous, last[0] = last[0], image
            if previous is None or previous.pil.size != image.pil.size:
                return None
            if tolerance <= 0:
                if ImageChops.difference(image.pil, previous.pil).getbbox() is not None:
                    return None
            elif mean_difference(image, previous) > tolerance:
                return None
            if not uniform_ok and image.pil.getcolors(1) is not None:  # one colour only
                return None
            return image

        return wait_until(settled, timeout, interval, message="the screen did not settle")

    def save_debug(self, image, name):
        path = os.path.join(self.temp, name if name.endswith(".png") else name + ".png")
        png_write(path, image)
        return path


# -- images ----------------------------------------------------------------------------

class Image:
    """A picture of 8-bit samples, rows top first: the Pillow image `pil` and the lookups the
    tests make on it. An Image is not changed once made."""

    CHANNELS = {"L": 1, "LA": 2, "RGB": 3, "RGBA": 4}

    def __init__(self, pil):
        if pil.mode not in self.CHANNELS:
            raise ValueError("image mode %s is not one of %s" % (pil.mode, ", ".join(self.CHANNELS)))
        self.pil = pil
        self._access = None

    @property
    def width(self):
        return self.pil.width

    @property
    def height(self):
        return self.pil.height

    @property
    def channels(self):
        return self.CHANNELS[self.pil.mode]

    @functools.cached_property
    def data(self):
        """The samples as bytes, row after row, each pixel's channels together."""
        return self.pil.tobytes()

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        if self._access is None:
            self._access = self.pil.load()
        value = self._access[x, y]
        return value if isinstance(value, tuple) else (value,)

    def crop(self, x, y, width, height):
        """The part of the rectangle that lies inside the picture (possibly empty)."""
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = max(x0, min(self.width, x + width)), max(y0, min(self.height, y + height))
        return Image(self.pil.crop((x0, y0, x1, y1)))

    def rgb(self):
        """The picture without alpha; grey becomes three equal samples."""
        return self if self.pil.mode == "RGB" else Image(self.pil.convert("RGB"))

    def pixels(self):
        if self.channels == 1:
            return [(v,) for v in self.pil.getdata()]
        return list(self.pil.getdata())

    def count(self, predicate):
        return sum(1 for p in self.pixels() if predicate(p))

    def colors(self):
        return set(self.pixels())

    def downscale(self, factor):
        """Each whole factor x factor block as one pixel of its mean colour (RGB); a partial
        block at the right or bottom edge is left out."""
        w, h = self.width // factor, self.height // factor
        return Image(self.rgb().pil.reduce(factor, (0, 0, w * factor, h * factor)))


def _same_shape(a, b):
    if a.pil.size != b.pil.size or a.pil.mode != b.pil.mode:
        raise ValueError("pictures differ in shape: %s %s and %s %s" %
                         (a.pil.mode, a.pil.size, b.pil.mode, b.pil.size))


def changed_pixels(a, b, threshold=0):
    """How many pixels of a and b (same size and channels) have samples that differ by more
    than threshold in sum."""
    _same_shape(a, b)
    difference = ImageChops.difference(a.pil, b.pil).getdata()
    if a.channels == 1:
        return sum(1 for d in difference if d > threshold)
    return sum(1 for d in difference if sum(d) > threshold)


def mean_difference(a, b):
    """The mean absolute difference of a's and b's samples (same size and channels)."""
    _same_shape(a, b)
    if a.width * a.height == 0:
        return 0.0
    means = ImageStat.Stat(ImageChops.difference(a.pil, b.pil)).mean
    return sum(means) / len(means)


def png_read(path):
    """The PNG file's picture in 8-bit samples: grey, grey and alpha, RGB or RGBA as stored;
    a palette picture becomes RGBA (its transparency included), a 1-bit one grey, and
    16-bit samples keep their high byte."""
    with PIL.Image.open(path, formats=["PNG"]) as pil:
        pil.load()
        if pil.mode in ("P", "PA"):
            pil = pil.convert("RGBA")
        elif pil.mode == "1":
            pil = pil.convert("L")
        elif pil.mode.startswith("I"):
            pil = pil.point(lambda v: v * (1 / 256.0)).convert("L")
        return Image(pil)


def png_write(path, image):
    image.pil.save(path, "PNG")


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
            if not os.path.isdir(h.temp):
                print("the test folder %s was removed while the test ran, and every file in it (the "
                      "programs' output below among them): the failure may be only that" % h.temp)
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
