"""The client against our server on 127.0.0.1: joining, the map download and its cache, the
real-world quirks, a block destroyed by another (scripted) client, and a server-side kick."""
# e2e: also under ASan
import os
import re
import signal
import zlib

import harness
from test_bots import placed, surface_depth

# Small windows keep llvmpipe quick; the map view does not matter to these tests.
SETTINGS = {"client": {"xres": "320", "yres": "240", "show_news": "0"}}


def start_server(h, run, *args):
    return h.start_server(["--map", os.path.join(run, "maps", "default.vxl")] + list(args), cwd=run)


def start_client(h, run, port):
    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("Connection to brv://127.0.0.1:%d successful" % port, timeout=30)
    return client


def cache_files(run):
    return sorted(os.listdir(os.path.join(run, "cache")))


def server_crc(server):
    line = server.wait_for(r"map: \d+ bytes, \d+ compressed, crc32 [0-9A-F]{8}", regex=True)
    return line.split("crc32 ")[1]


def test_download_writes_the_cache_and_a_second_visit_reuses_it(h):
    run = h.prepare_run(settings=SETTINGS)
    server, port = start_server(h, run, "--quirk", "extended-map-start")
    crc = server_crc(server)
    client = start_client(h, run, port)
    client.wait_for("map data was", timeout=30)
    name = "cache/%s.vxl" % crc
    client.wait_for(name)
    harness.check_equal(cache_files(run), ["%s.vxl" % crc], "one cache file named by the CRC")
    with open(os.path.join(run, name), "rb") as f:
        data = f.read()
    harness.check_equal("%08X" % zlib.crc32(data), crc, "the file's CRC is its name")
    server.wait_for("slot 0: map cached 0")
    harness.check_equal(client.stop(timeout=15), 0, "client exit status")

    # The second visit answers that the map is cached and takes it from the file.
    inode = os.stat(os.path.join(run, name)).st_ino
    again = start_client(h, run, port)
    again.wait_for("map taken from the cache", timeout=30)
    again.wait_for("map data was 0 bytes", timeout=30)
    server.wait_for(r"slot \d: map cached 1", regex=True)
    harness.check_equal(cache_files(run), ["%s.vxl" % crc], "still one cache file")
    harness.check_equal(os.stat(os.path.join(run, name)).st_ino, inode, "the file was not written again")
    harness.check(again.running(), "the client keeps running")


def test_every_real_world_quirk_at_once_is_survived(h):
    run = h.prepare_run(settings=SETTINGS)
    script = os.path.join(h.temp, "script.txt")
    open(script, "w").close()
    server, port = start_server(h, run, "--quirk", "all", "--script", script)
    crc = server_crc(server)
    client = start_client(h, run, port)
    # The handshake between the chunks is answered with its own payload.
    server.wait_for("slot 0: handshake answered", timeout=30)
    client.wait_for("Loading the map...", timeout=30)
    client.wait_for("map data was", timeout=30)
    client.wait_for("cache/%s.vxl" % crc, timeout=30)
    # The chat lines after the state arrive too, and nothing was refused: a line the server
    # sends after them all comes through once the client has taken in everything before it.
    client.wait_for("Be nice", timeout=30)
    with open(script, "a") as f:
        f.write("chat all Everything before this line was read\n")
    client.wait_for("Everything before this line was read", timeout=30)
    harness.check(client.running(), "the client keeps running")
    bad = [l for l in client.lines() if "Invalid packet id" in l or "server disconnected" in l]
    harness.check_equal(bad, [], "no refused message and no disconnect")
    harness.check_equal(cache_files(run), ["%s.vxl" % crc], "the map was complete")


def test_each_real_world_quirk_alone_is_survived(h):
    run = h.prepare_run(settings=SETTINGS)
    for quirk in ("estimated-size", "extended-map-start", "interleave", "small-chunks",
                  "refuse-4", "chat-after-state", "refuse-3"):
        server, port = start_server(h, run, "--quirk", quirk)
        crc = server_crc(server)
        client = start_client(h, run, port)
        if quirk == "extended-map-start":
            # The map of the runs before is in the cache by now.
            client.wait_for("map taken from the cache", timeout=30)
        else:
            client.wait_for("cache/%s.vxl" % crc, timeout=30)
        if quirk == "refuse-3":
            client.wait_for("server disconnected! reason: Wrong protocol")
            client.wait_for("connected with protocol 4")
        client.wait_for("map data was", timeout=30)
        harness.check(client.running(), "the client survives %s" % quirk)
        harness.check_equal(client.stop(timeout=15), 0, "exit status with %s" % quirk)
        # The server stops cleanly on SIGINT as on SIGTERM.
        os.kill(server.pid, signal.SIGINT)
        harness.check_equal(server.wait_exit(15), 0, "server exit status after SIGINT")
        server.wait_for("server stopped")


def test_a_block_destroyed_by_another_client_leaves_this_clients_map(h):
    run = h.prepare_run(settings=SETTINGS)
    # The bot is set down on a column and digs it with the spade, from above the highest
    # ground down; the cells out of the spade's reach are refused, the surface block under its
    # feet is not, and the client must lose exactly that block from its map.
    x, y = 70, 250
    with open(os.path.join(run, "maps", "default.vxl"), "rb") as f:
        depth = surface_depth(f.read(), x, y)
    script = os.path.join(h.temp, "place.txt")
    with open(script, "w") as f:
        f.write("await joined 1\nsleep 200\nplace 1 %s\n" % placed(x, y, depth))
    server, port = start_server(h, run, "--script", script)
    client = start_client(h, run, port)
    client.wait_for("map data was", timeout=30)
    args = ["--port", str(port), "--name", "Wrecker", "--stay", "2", "--tool", "0", "--after-place"]
    for z in range(10, 62):
        args += ["--destroy", str(x), str(y), str(z)]
    bot = h.start("korvane_bot", args, cwd=run)
    bot.wait_for("sent 52 actions", timeout=30)
    line = client.wait_for(r"block action 1 at %d %d %d: 1 blocks cleared" % (x, y, depth), regex=True,
                           timeout=30)
    client.wait_for("Wrecker joined the")
    server.wait_for("slot 1: block action 1 at %d %d %d" % (x, y, depth))
    harness.check_equal(bot.wait_exit(30), 0, "the bot joined and left")
    client.wait_for("Wrecker disconnected", timeout=30)
    harness.check(client.running(), "the client keeps running: %s" % line)


def test_team_and_weapon_menus_join_the_game(h):
    run = h.prepare_run(settings=SETTINGS)
    server, port = start_server(h, run)
    client = start_client(h, run, port)
    client.wait_for("map data was", timeout=30)
    h.find_window()
    # The team menu, then the weapon menu: the first team, the rifle.
    h.key("1")
    h.key("1")
    server.wait_for("slot 0: DEV_CLIENT joined team 0 with weapon 0", timeout=30)
    client.wait_for("joined the game as player 0", timeout=30)
    # Joined, the client reports itself: the server hears its position and orientation.
    server.wait_for("slot 0: position report 1 at", timeout=30)
    server.wait_for("slot 0: first orientation report", timeout=30)
    harness.check(client.running(), "the client keeps running in the game")
    dropped = [l for l in server.lines() if "dropped" in l]
    harness.check_equal(dropped, [], "the server accepted every report")


def test_a_server_side_disconnect_shows_its_reason_and_the_client_stays(h):
    run = h.prepare_run(settings=SETTINGS)
    script = os.path.join(h.temp, "script.txt")
    with open(script, "w") as f:
        f.write("await ready 1\nsleep 300\nchat all You will be kicked\n")
    server, port = start_server(h, run, "--script", script)
    client = start_client(h, run, port)
    client.wait_for("You will be kicked", timeout=30)
    with open(script, "a") as f:
        f.write("disconnect all 10\n")
    client.wait_for("server disconnected! reason: Kicked", timeout=30)
    # Back in the server browser, whose list address answers nothing here: its first retry
    # a second later, and the line of the one after it, show the client still at work.
    client.wait_for("Server list: trying again in 1 s", timeout=30)
    client.wait_for("Server list: trying again in 2 s", timeout=30)
    harness.check(client.running(), "the client keeps running after the kick")
    server.wait_for("slot 0: disconnected")
    harness.check_equal(server.stop(timeout=15), 0, "server exit status after SIGTERM")
    server.wait_for("server stopped")


if __name__ == "__main__":
    harness.main(test_download_writes_the_cache_and_a_second_visit_reuses_it,
                 test_every_real_world_quirk_at_once_is_survived,
                 test_each_real_world_quirk_alone_is_survived,
                 test_a_block_destroyed_by_another_client_leaves_this_clients_map,
                 test_team_and_weapon_menus_join_the_game,
                 test_a_server_side_disconnect_shows_its_reason_and_the_client_stays)
