"""test_play.py - the first minutes: the play command's start script joins our own server,
on the next port when another program holds the first one, and starts no server for an
address; the windowless bot explains itself, stays as long as asked and leaves gracefully.
Our server without a map file serves the world make_map writes, and numbers a taken name."""

import os
import signal
import socket
import time
import zlib

import harness
from harness import check, check_equal
from hud_pictures import click_at

SETTINGS = {"client": {"xres": "320", "yres": "240"}}


def free_pair():
    """A UDP port p on 127.0.0.1 held open, with p + 1 free: (socket, p)."""
    for _ in range(50):
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        holder.bind(("127.0.0.1", 0))
        port = holder.getsockname()[1]
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.bind(("127.0.0.1", port + 1))
            probe.close()
            return holder, port
        except OSError:
            probe.close()
            holder.close()
    raise harness.TestFailure("no two free ports in a row")


def start_script(h, run, args, base):
    script = os.path.join(harness.source_dir(), "scripts", "play_start.sh")
    return h.start("play_start", args=[script, harness.build_dir(), run] + list(args), binary="/bin/bash",
                   env={"KORVANE_PLAY_PORT": str(base)})


def server_log(run):
    path = os.path.join(run, "logs", "server.log")
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()


def test_a_taken_port_gives_our_server_the_next_one(h):
    holder, base = free_pair()
    holder.setblocking(False)
    try:
        run = h.prepare_run(settings=SETTINGS)
        play = start_script(h, run, ["--bots", "0"], base)
        play.wait_for("play: port %d is taken by another program; our server listens on port %d" % (base, base + 1))
        play.wait_for("Connection to brv://127.0.0.1:%d successful" % (base + 1), timeout=30)
        check("listening on 127.0.0.1:%d" % (base + 1) in server_log(run), "our server on the next port")
        try:
            data = holder.recv(2048)
            raise harness.TestFailure("the client spoke to the other program: %r" % data[:16])
        except BlockingIOError:
            pass
        # The client was told where our server is: after leaving the game the browser's local
        # row names that port (the list itself cannot be fetched here), and a click on it
        # joins our server again.
        play.wait_for("our local server is on port %d" % (base + 1))
        window = h.find_window()
        h.key("Escape", window=window)
        h.key("y", window=window)
        play.wait_for("our local server's row alone (localhost on %d)" % (base + 1), timeout=20)
        play.wait_for("every ping answered or given up", timeout=20)
        # The local row alone sits at the bottom of the list area: at 320 x 240 (s = 0.4) its
        # band is 16 s high with its top 70 s above the window's bottom.
        s = 240 / 600.0
        x, y = (320 - 600 * s) / 2 + 300 * s, 240 - 62 * s
        h.mouse_move(int(x), int(y), window=window)

        def highlighted():
            band = h.screenshot(window).crop(int(x - 100 * s), int(y - 3), int(200 * s), 6)
            return band.count(lambda p: p[0] > 120 and p[0] == p[1] == p[2]) > 60
        harness.wait_until(highlighted, 20, interval=0.2, message="the local row under the cursor")
        click_at(h, window, x, y)
        harness.wait_until(lambda: server_log(run).count(": connected with protocol") >= 2, 30,
                           message="our server saw the second join")
        try:
            data = holder.recv(2048)
            raise harness.TestFailure("the client spoke to the other program: %r" % data[:16])
        except BlockingIOError:
            pass
        h.close_window(h.find_window())
        check_equal(play.wait_exit(20), 0, "the client ends and the server with it")
        harness.wait_until(lambda: "server stopped" in server_log(run), 10, message="our server stopped")
    finally:
        holder.close()


def test_an_address_joins_it_and_starts_no_server(h):
    server = h.start("korvane_server", args=["--port", "0", "--bots", "0"])
    port = int(server.wait_for("listening on").rsplit(":", 1)[1])
    run = h.prepare_run(settings=SETTINGS)
    holder, base = free_pair()
    holder.close()
    play = start_script(h, run, ["-brv://127.0.0.1:%d" % port], base)
    play.wait_for("play: joining -brv://127.0.0.1:%d; no server started" % port)
    play.wait_for("Connection to brv://127.0.0.1:%d successful" % port, timeout=30)
    server.wait_for("connected with protocol")
    check_equal(server_log(run), "", "no server of the script's own")
    play.stop(timeout=15)


def test_the_bot_helps_stays_and_leaves_gracefully(h):
    bot = h.start("korvane_bot", args=["--help"])
    check_equal(bot.wait_exit(10), 0, "--help exits 0")
    usage = bot.stdout_text()
    for option in ("--host", "--port", "--team", "--stay", "--script", "graceful"):
        check(option in usage, "the usage names %s" % option)

    server = h.start("korvane_server", args=["--port", "0", "--bots", "0"])
    port = str(int(server.wait_for("listening on").rsplit(":", 1)[1]))
    bot = h.start("korvane_bot", args=["--port", port, "--name", "Stayer", "--stay", "2.5"])
    bot.wait_for("joined", timeout=20)
    joined = time.monotonic()
    bot.wait_for("leaving", timeout=20)
    stayed = time.monotonic() - joined
    check(stayed >= 2.4, "stayed %.1f s of 2.5" % stayed)
    bot.wait_for("left", timeout=5)
    server.wait_for("disconnected (Stayer)", timeout=5)
    check_equal(bot.wait_exit(10), 0, "exit status")

    # Asked to stop long before its stay ends, it leaves the same way.
    bot = h.start("korvane_bot", args=["--port", port, "--name", "Stopped", "--stay", "600"])
    bot.wait_for("joined", timeout=20)
    os.kill(bot.pid, signal.SIGTERM)
    bot.wait_for("leaving", timeout=5)
    bot.wait_for("left", timeout=5)
    server.wait_for("disconnected (Stopped)", timeout=5)
    check_equal(bot.wait_exit(10), 0, "exit status after SIGTERM")


def test_our_server_serves_the_generated_world_and_numbers_a_taken_name(h):
    run = h.prepare_run(settings=SETTINGS)
    server, port = h.start_server(["--bots", "0"], plain_map=False)
    server.wait_for("map: the generated world of seed 1")
    line = server.wait_for("compressed, crc32")
    with open(os.path.join(run, "maps", "default.vxl"), "rb") as f:
        crc = "%08X" % zlib.crc32(f.read())
    check(line.endswith("crc32 " + crc), "the map make_map wrote (crc32 %s): %s" % (crc, line))
    first = h.start("korvane_bot", args=["--port", str(port), "--name", "Twin", "--stay", "60"])
    server.wait_for("Twin joined team", timeout=20)
    second = h.start("korvane_bot", args=["--port", str(port), "--name", "Twin", "--stay", "60"])
    server.wait_for("Twin2 joined team", timeout=20)
    check(first.running() and second.running(), "both stay")


if __name__ == "__main__":
    harness.main(test_our_server_serves_the_generated_world_and_numbers_a_taken_name,
                 test_a_taken_port_gives_our_server_the_next_one,
                 test_an_address_joins_it_and_starts_no_server,
                 test_the_bot_helps_stays_and_leaves_gracefully)
