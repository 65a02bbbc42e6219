"""The client's start-up, command line, log file and exit, in Xvfb from a fresh run folder."""
# e2e: also under ASan
import os
import platform
import re
import stat
import time

import harness

CONSOLE_LINE = r"^\d\d:\d\d:\d\d %-6s[^ ]+\.cpp:\d+: %s$"
FILE_LINE = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d %-5s [^ ]+\.cpp:\d+: %s$"
GL_LINES = ("Vendor: ", "Renderer: ", "Version: ")


def message(line):
    """The message part of a console or file log line."""
    return re.sub(r"^.*?\.cpp:\d+: ", "", line)


def log_files(run):
    folder = os.path.join(run, "logs")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def test_start_logs_gl_lines_on_console_and_in_file(h):
    dates = {time.strftime("%m-%d-%Y.log")}
    run = h.prepare_run()
    game = h.start("korvane", cwd=run)
    started = game.wait_for("Game started!", timeout=30)
    harness.check(re.match(CONSOLE_LINE % ("INFO", "Game started!"), started),
                  "console line format: %r" % started)
    for prefix in GL_LINES:
        line = game.wait_for(prefix)
        harness.check(len(message(line)) > len(prefix), "GL line has a value: %r" % line)
    window = h.find_window()
    harness.check_equal(h.xdotool("getwindowname", window), "Korvane v0.1.3", "title")
    x, y, width, height = h.window_geometry(window)
    harness.check_equal((width, height), (800, 600), "default window size")
    harness.check_equal((x, y), ((1024 - 800) // 2, (768 - 600) // 2), "centred")
    # SIGTERM ends the frame loop like a close request: status 0 and shutdown ran.
    harness.check_equal(game.stop(timeout=15), 0, "exit status after SIGTERM")

    dates.add(time.strftime("%m-%d-%Y.log"))
    names = log_files(run)
    harness.check(len(names) == 1 and names[0] in dates, "one dated log file: %s" % names)
    with open(os.path.join(run, "logs", names[0]), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    harness.check(any(re.match(FILE_LINE % ("INFO", "Game started!"), l) for l in lines),
                  "file line format:\n%s" % "\n".join(lines))
    for prefix in GL_LINES:
        harness.check(any(message(l).startswith(prefix) for l in lines), "%r in log file" % prefix)
    # The console carries no colour codes when it is not a terminal.
    harness.check("\x1b" not in game.stderr_text(), "no colour codes in a redirected console")


def test_help_prints_the_usage_and_exits_0(h):
    run = h.prepare_run()
    # No X display at all: the usage needs no window.
    game = h.start("korvane", ["--help"], cwd=run, env={"DISPLAY": ""})
    harness.check_equal(game.wait_exit(30), 0, "exit status")
    usage = [message(l) for l in game.lines() if "Usage:" in l or "client -brv://" in l or "client --demo" in l]
    harness.check_equal(usage, ["Usage: client                     [server browser]",
                                "       client -brv://<ip>:<port>  [custom address]",
                                "       client --demo <file.kvd>   [play a demo]"], "usage lines")


def test_an_argument_that_is_not_an_address_exits_1(h):
    run = h.prepare_run()
    for argument in ("nonsense", "--helpme", "-brv:/", "x"):
        game = h.start("korvane", [argument], cwd=run)
        status = game.wait_exit(30)
        harness.check_equal(status, 1, "exit status for %r" % argument)
        line = game.wait_for("Error: Connection failed")
        harness.check(re.match(CONSOLE_LINE % ("ERROR", re.escape(
            "Error: Connection failed (use --help for instructions)")), line), "line %r" % line)
        harness.check(not any("Connection to" in l for l in game.lines()), "no success line")


def test_runs_without_a_logs_folder(h):
    run = h.prepare_run()
    os.rmdir(os.path.join(run, "logs"))
    game = h.start("korvane", cwd=run)
    game.wait_for("Game started!", timeout=30)
    game.wait_for("Version: ")
    # Frames are drawn (the log file was opened, or not, long before the first one); the
    # browser's waiting pings keep a few pixels moving.
    h.wait_for_stable_screen(h.find_window(), tolerance=4.0)
    harness.check(game.running(), "still running")
    harness.check_equal(game.stop(timeout=15), 0, "exit status")
    harness.check(not os.path.exists(os.path.join(run, "logs")), "no logs folder made")


def test_closing_the_window_ends_with_status_0(h):
    folder, record = fake_opener(h)
    run = h.prepare_run(settings={"client": {"show_news": "1", "news_address": NEWS}})
    game = h.start("korvane", cwd=run, env={"PATH": folder + os.pathsep + os.environ.get("PATH", "")})
    game.wait_for("Version: ", timeout=30)
    window = h.find_window()
    h.close_window(window)
    harness.check_equal(game.wait_exit(20), 0, "exit status after closing the window")
    # shutdown_handler ran once: one news page.
    harness.wait_until(lambda: os.path.exists(record), 10, message="shutdown did not open the news page")
    with open(record) as f:
        harness.check_equal(len(f.read().splitlines()), 1, "opener arguments")


def test_multisampling_is_reported(h):
    run = h.prepare_run(settings={"client": {"multisamples": "4"}})
    game = h.start("korvane", cwd=run)
    line = game.wait_for("MSAA on", timeout=30)
    harness.check(re.search(r"MSAA on, GL_SAMPLE_BUFFERS = \d+, GL_SAMPLES = \d+$", line), line)
    h.find_window()
    harness.check_equal(game.stop(timeout=15), 0, "exit status")


def test_glfw_errors_wait_on_a_terminal_only(h):
    run = h.prepare_run()
    no_display = {"DISPLAY": ":%d" % (60000 + os.getpid() % 1000)}
    # Standard input is not a terminal: the error is logged and start-up carries on to fail.
    game = h.start("korvane", cwd=run, env=no_display)
    harness.check_equal(game.wait_exit(30), 1, "exit status without a display")
    game.wait_for("Major error occured: [")
    game.wait_for("GLFW3 init failed")

    # On a terminal the program waits for a line before it carries on.
    import pty
    import subprocess
    master, slave = pty.openpty()
    with open(os.path.join(h.temp, "tty.err"), "wb") as err:
        process = subprocess.Popen([h.binary("korvane")], cwd=run, env=h.env(no_display),
                                   stdin=slave, stdout=err, stderr=err, start_new_session=True)
    os.close(slave)
    try:
        harness.wait_until(lambda: "Major error occured" in open(os.path.join(h.temp, "tty.err"),
                                                                  errors="replace").read(),
                           30, message="no error line")
        # It waits in a read of its standard input, or it has ended (the fault looked for).
        harness.wait_until(lambda: process.poll() is not None or reading_stdin(process.pid), 30,
                           message="neither waiting nor ended")
        harness.check(process.poll() is None, "did not wait for the terminal")
        os.write(master, b"\n")
        harness.check_equal(process.wait(30), 1, "exit status after the key")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


READ_SYSCALL = {"x86_64": 0, "aarch64": 63}.get(platform.machine())


def reading_stdin(pid):
    """The process's main thread is blocked in read() on descriptor 0 (from /proc/PID/syscall:
    the call's number, then its arguments in hex)."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == str(READ_SYSCALL) and int(fields[1], 16) == 0


def fake_opener(h):
    """A folder with an xdg-open that records its arguments, one per line."""
    folder = os.path.join(h.temp, "bin")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "xdg-open")
    with open(path, "w") as f:
        # Written aside and renamed, so the record appears complete or not at all.
        f.write('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done > "$0.args.tmp"\n'
                'mv "$0.args.tmp" "$0.args"\n')
    os.chmod(path, stat.S_IRWXU)
    return folder, path + ".args"


NEWS = "https://news.test/korvane/this-week.html"


def test_news_page_opens_on_exit_only_when_set(h):
    folder, record = fake_opener(h)
    env = {"PATH": folder + os.pathsep + os.environ.get("PATH", "")}
    # The default address is empty: nothing is opened without one, whatever show_news says.
    for show_news, address, expected in (("0", NEWS, False), ("1", None, False), ("1", NEWS, True)):
        if os.path.exists(record):
            os.remove(record)
        client = {"show_news": show_news}
        if address:
            client["news_address"] = address
        run = h.prepare_run("run%s%d" % (show_news, expected), settings={"client": client})
        game = h.start("korvane", cwd=run, env=env)
        game.wait_for("Version: ", timeout=30)
        h.find_window()
        harness.check_equal(game.stop(timeout=15), 0, "exit status")
        # The opener is started, and logged, before the program ends.
        opened = [l for l in game.lines() if "Opening " in l]
        harness.check_equal(len(opened), 1 if expected else 0, "opener start lines: %s" % opened)
        if expected:
            harness.wait_until(lambda: os.path.exists(record), 10, message="xdg-open not run")
            with open(record) as f:
                arguments = f.read().splitlines()
            harness.check_equal(arguments, [NEWS], "one argument, the address")
        else:
            harness.check(not os.path.exists(record), "xdg-open run with show_news 0")


if __name__ == "__main__":
    harness.main(test_start_logs_gl_lines_on_console_and_in_file,
                 test_help_prints_the_usage_and_exits_0,
                 test_an_argument_that_is_not_an_address_exits_1,
                 test_runs_without_a_logs_folder,
                 test_news_page_opens_on_exit_only_when_set,
                 test_closing_the_window_ends_with_status_0,
                 test_multisampling_is_reported,
                 test_glfw_errors_wait_on_a_terminal_only)
