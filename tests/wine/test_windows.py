"""The Windows build under Wine: korvane.exe joins our Linux server with bots, takes a team
and a weapon and saves a screenshot with F5 that shows the world, the HUD and a bot; its
server browser fetches the list and the version over HTTP (libcurl on Windows' sockets)
and pings the listed server; and korvane_server.exe serves a Linux korvane_bot that joins,
plays and leaves. The run folder is made by the Linux tools, as scripts/windows_pack.sh
makes the download's."""
import http.server
import json
import os
import re
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from hud_pictures import H, W, wait_screen  # noqa: E402
from test_bots import BOT, health_pixels, placed, surface_depth  # noqa: E402
from test_serverlist import is_green, ping_cell  # noqa: E402

SETTINGS = {"client": {"xres": "400", "yres": "300", "show_news": "0"}}
# The first team's colour: the team-mate bot shows as magenta, which nothing else in the
# view is. (A bot of the other team would shoot the player before the picture.)
TEAM_COLOR = "e000e0"


def magenta(p):
    return p[0] > 1.6 * p[1] + 20 and p[2] > 1.6 * p[1] + 20


def test_the_windows_client_plays_on_our_linux_server(h):
    run = h.prepare_run(settings=SETTINGS)
    script = os.path.join(h.temp, "script.txt")
    open(script, "w").close()
    server, port = h.start_server(["--map", os.path.join(run, "maps", "default.vxl"), "--bots", "2",
                                   "--color1", TEAM_COLOR, "--script", script], cwd=run)
    joined = [BOT.search(server.wait_for(BOT.pattern, regex=True, timeout=30)).groups() for _ in range(2)]
    enemy = [int(slot) for slot, team, _ in joined if team == "1"][0]
    friend = [int(slot) for slot, team, _ in joined if team == "0"][0]

    client = h.start_windows("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("Game started!", timeout=90)
    client.wait_for("map data was", timeout=60)
    window = h.find_window(timeout=30)
    h.key("1")  # the first team
    h.key("1")  # the rifle
    line = server.wait_for(r"slot (\d+): DEV_CLIENT joined team 0 with weapon 0", regex=True, timeout=30)
    me = int(re.search(r"slot (\d+)", line).group(1))
    client.wait_for("joined the game as player %d" % me, timeout=30)

    # The player on its own ground looking along +x, the enemy far off, the team-mate bot
    # set down eight blocks ahead.
    with open(os.path.join(run, "maps", "default.vxl"), "rb") as f:
        vxl = f.read()
    px, py, bx = 70, 254, 78
    with open(script, "a") as f:
        f.write("place %d %s\n" % (enemy, placed(400, 100, surface_depth(vxl, 400, 100))))
        f.write("place %d %s\n" % (me, placed(px, py, surface_depth(vxl, px, py))))
        f.write("place %d %s\n" % (friend, placed(bx, py, surface_depth(vxl, bx, py))))
    server.wait_for("script: place %d" % friend, timeout=20)

    def bot_in_view():
        image = h.screenshot(window)
        middle = image.crop(image.width // 4, image.height // 6, image.width // 2, image.height * 2 // 3).rgb()
        return middle.count(magenta) > 15

    harness.wait_until(bot_in_view, timeout=30, interval=0.2, message="the team-mate bot shows in front of the player")
    h.key("F5")
    line = client.wait_for(r"Saved screenshot as screenshots/\d+\.png", regex=True, timeout=20)
    name = re.search(r"screenshots/\d+\.png", line).group(0)
    path = os.path.join(run, name)
    harness.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10, message="the file is there")
    shot = harness.png_read(path).rgb()
    h.save_debug(shot, "windows_screenshot")
    harness.check_equal((shot.width, shot.height), (400, 300), "the screenshot is the window")
    # The world: the ground's many shades below the horizon, the fog above it.
    ground = shot.crop(0, shot.height * 2 // 3, shot.width, shot.height // 4)
    harness.check(len(ground.colors()) > 40, "the ground shows its shades (%d colours)" % len(ground.colors()))
    # The middle half only: the minimap's many colours sit in the top right corner.
    sky = shot.crop(shot.width // 4, 0, shot.width // 2, shot.height // 10)
    harness.check(len(sky.colors()) < len(ground.colors()), "the fog above is plainer than the ground")
    # The HUD: the health counter's white digits at the bottom.
    digits = health_pixels(shot).count(True)
    harness.check(digits > 30, "the health counter shows (%d white pixels)" % digits)
    # A bot: the team-mate's magenta in the middle of the view.
    middle = shot.crop(shot.width // 4, shot.height // 6, shot.width // 2, shot.height * 2 // 3)
    harness.check(middle.count(magenta) > 15, "the team-mate bot shows (%d magenta pixels)" % middle.count(magenta))
    h.close_window(window)
    harness.check_equal(client.wait_exit(30), 0, "the client ends when its window closes")
    server.wait_for("slot %d: disconnected" % me, timeout=10)


class Documents(http.server.BaseHTTPRequestHandler):
    documents = {}

    def do_GET(self):
        body = self.documents.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.end_headers()
        self.wfile.write(body.encode())

    def log_message(self, *args):
        pass


def test_the_windows_browser_fetches_the_list_and_pings_the_server(h):
    server, port = h.start_server([])
    entry = {"players_current": 3, "players_max": 16, "name": "Our Linux server", "map": "generated",
             "game_mode": "ctf", "identifier": "brv://127.0.0.1:%d" % port, "country": "GB"}
    Documents.documents = {"/serverlist.json": json.dumps([entry]), "/korvane/version/": "v0.1.3"}
    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Documents)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % web.server_address[1]
    try:
        run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H), "list_address": base + "/serverlist.json",
                                                 "version_address": base + "/korvane/version/"}})
        client = h.start_windows("korvane", cwd=run)
        client.wait_for("Server list: 1 servers, 3 players", timeout=90)
        client.wait_for("newest game version: v0.1.3", timeout=30)
        window = h.find_window(timeout=30)
        # The rows: our local server's (nobody there) first, then the listed one, whose
        # answered ping shows in green.
        shown = wait_screen(h, window, lambda im: len(ping_cell(im, 1, 2, is_green)) > 10, "the listed server's ping")
        h.save_debug(shown, "windows_browser")
        harness.check(not ping_cell(shown, 0, 2, is_green), "the local row, where nobody listens, has no ping")
    finally:
        web.shutdown()
        web.server_close()


def test_the_windows_server_serves_a_linux_bot(h):
    server = h.start_windows("korvane_server", ["--port", "0", "--bots", "1"])
    port = int(re.search(r"port (\d+)", server.wait_for(r"^port \d+\s*$", regex=True, timeout=90)).group(1))
    bot = h.start("korvane_bot", ["--port", str(port), "--team", "1", "--weapon", "2", "--name", "Visitor",
                                  "--stay", "2"])
    bot.wait_for("connected", timeout=30)
    bot.wait_for("joined", timeout=30)
    server.wait_for(r"slot \d+: Visitor joined team 1 with weapon 2", regex=True, timeout=10)
    bot.wait_for("left", timeout=30)
    harness.check_equal(bot.wait_exit(20), 0, "the bot joined and left gracefully")
    server.wait_for("disconnected", timeout=10)
    harness.check(server.running(), "the server keeps serving")


if __name__ == "__main__":
    harness.main(test_the_windows_client_plays_on_our_linux_server,
                 test_the_windows_browser_fetches_the_list_and_pings_the_server,
                 test_the_windows_server_serves_a_linux_bot)
