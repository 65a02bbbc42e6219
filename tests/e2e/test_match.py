"""A match on our server end to end: the server binds a free port it was asked for with
--port 0 and prints it; the Korvane client joins and walks, strafes and jumps about without
the server ever correcting its position (both run the same movement); the windowless bot of
the other team shoots it: the client's health drops on its screen, it dies, sees the death
camera's countdown and respawns with its health back; then it carries the other team's intel
home and the first team's score changes on its scoreboard."""
import os
import re

import harness

SETTINGS = {"client": {"xres": "320", "yres": "240", "show_news": "0"}}

# The first team's plateau of the map: top cells at depth 38; a body stands 2.25 above its feet.
STANDING = 38 - 2.3


def is_red(p):
    return p[0] > 180 and p[1] < 70 and p[2] < 70


def is_yellow(p):
    return p[0] > 180 and p[1] > 180 and p[2] < 70


def top_band(image):
    """The top quarter, where the death camera says "Click to switch players" in yellow."""
    return image.crop(0, 0, image.width, image.height // 4)


def countdown_area(image):
    """Right of the bottom band's centre: the red end of the death camera's "INSERT COIN:N"
    (the health number and its red cross end there, the ammunition is yellow)."""
    w, h = image.width, image.height
    return image.crop(w // 2 + w // 16, h - h // 4, w // 4, h // 4)


def health_area(image):
    """The lower left quarter of the bottom band, where the health number is drawn."""
    w, h = image.width, image.height
    return image.crop(w // 4, h - h // 4, w // 4, h // 4)


def team_score_area(image):
    """Where the scoreboard shows the first team's score ("0-10"), a quarter across, below the
    kill feed and above the players' rows."""
    w, h = image.width, image.height
    return image.crop(w // 8, h // 8, w // 4, h // 8)


REPORT = re.compile(r"slot 0: position report \d+ at (\S+) (\S+) (\S+)")


def reports(server):
    """Every position report the server has heard from the client: wire (x, y, z)."""
    return [tuple(float(v) for v in m.groups()) for m in map(REPORT.search, server.lines()) if m]


def distance(a, b):
    return ((a[0] - b[0]) ** 2 + (a[1] - b[1]) ** 2) ** 0.5


def wait_for_moving_reports(server, count):
    """Waits for count more reports, the last of them a block or more from the one before."""
    heard = reports(server)
    harness.wait_until(lambda: len(reports(server)) >= len(heard) + count and
                       distance(reports(server)[-1], heard[-1]) >= 1.0, timeout=30, interval=0.1,
                       message="%d reports from the moving player" % count)


def append(path, *lines):
    with open(path, "a") as f:
        f.write("".join(line + "\n" for line in lines))


def test_a_shot_player_loses_health_dies_and_respawns(h):
    run = h.prepare_run(settings=SETTINGS)
    script = os.path.join(h.temp, "server_script.txt")
    bot_script = os.path.join(h.temp, "bot_script.txt")
    open(script, "w").close()
    open(bot_script, "w").close()
    # The server's own generated map, whose first team's end is a flat plateau.
    server, port = h.start_server(["--respawn", "4", "--bots", "0", "--script", script], cwd=run)
    harness.check(0 < port < 65536, "a port was bound")
    server.wait_for("listening on 127.0.0.1:%d" % port)

    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("map data was", timeout=30)
    window = h.find_window()
    h.key("1")  # the first team
    h.key("1")  # the rifle
    client.wait_for("joined the game as player 0", timeout=30)
    # Walking, then strafing with the jump key held: the reports every second agree with
    # where the server's own movement has the player (a frame stalled by a loaded machine
    # may put one report off). Each goes on until the server has heard reports of it: two
    # of the walk, three of the strafe.
    server.wait_for("slot 0: position report 1 at", timeout=30)
    h.key_down("w")
    wait_for_moving_reports(server, 2)
    h.key_up("w")
    h.key_down("d")
    h.key_down("space")
    wait_for_moving_reports(server, 3)
    h.key_up("space")
    h.key_up("d")

    bot = h.start("korvane_bot", ["--port", str(port), "--name", "Shooter", "--team", "1", "--weapon", "1",
                                  "--script", bot_script, "--stay", "60"], cwd=run)
    bot.wait_for("joined", timeout=30)
    corrected = [l for l in server.lines() if "corrected" in l]
    harness.check(len(corrected) <= 1, "positions corrected: %s" % corrected)
    server.wait_for("slot 1: Shooter joined team 1 with weapon 1")
    # Face to face on the plateau, five blocks apart.
    append(script, "place 0 40.5 150.5 %.2f" % STANDING, "place 1 45.5 150.5 %.2f" % STANDING)
    server.wait_for("script: place 1")
    before = h.wait_for_stable_screen(window, tolerance=2.0)
    h.save_debug(before, "before")
    harness.check_equal(health_area(before).count(is_red), 0, "full health is not drawn red")

    # An SMG head shot: 75 of 100, the rest drawn red.
    append(bot_script, "buttons 1", "hit 0 1", "buttons 0")
    server.wait_for("slot 1 hits slot 0 (hit type 1) for 75", timeout=20)

    def red_health():
        image = h.screenshot(window)
        return image if health_area(image).count(is_red) > 5 else None
    hurt = harness.wait_until(red_health, timeout=20, interval=0.2, message="the health did not drop to red")
    h.save_debug(hurt, "hurt")

    # A second one kills: the death camera, its countdown in red. The server drops a shot that
    # follows the last sooner than the SMG fires (the first one's picture can show that soon)
    # and says so; the bot then fires again.
    def second_shot_kills():
        append(bot_script, "buttons 1", "hit 0 1", "buttons 0")
        line = server.wait_for(r"slot 0 killed by slot 1 \(kill type 1\)|"
                               r"slot 1: message \d+ \(\d+ bytes\) dropped: faster than the weapon fires",
                               regex=True, timeout=20)
        return "killed" in line
    harness.wait_until(second_shot_kills, timeout=40, interval=0, message="the second shot did not kill")

    def death_camera():
        image = h.screenshot(window)
        return image if countdown_area(image).count(is_red) > 20 and top_band(image).count(is_yellow) > 0 else None
    dead = harness.wait_until(death_camera, timeout=20, interval=0.2, message="no death camera texts")
    h.save_debug(dead, "dead")
    # After the respawn time the player is back, in first person, with all its health.

    def alive_again():
        image = h.screenshot(window)
        return image if countdown_area(image).count(is_red) == 0 and health_area(image).count(is_red) == 0 else None
    back = harness.wait_until(alive_again, timeout=20, interval=0.2, message="the player did not come back")
    h.save_debug(back, "back")

    # The other team's intel (on its plateau at 472, 256) carried to the own base (64, 256).
    h.key_down("Tab")
    board_before = h.wait_for_stable_screen(window, tolerance=2.0)
    h.key_up("Tab")
    append(script, "place 0 472.5 256.5 %.2f" % STANDING)
    client.wait_for("DEV_CLIENT has the Magenta Intel", timeout=20)
    append(script, "place 0 64.5 256.5 %.2f" % STANDING)
    client.wait_for("DEV_CLIENT has captured the Magenta Intel", timeout=20)
    h.key_down("Tab")

    def score_changed():
        image = h.screenshot(window)
        return image if team_score_area(image).data != team_score_area(board_before).data else None
    board_after = harness.wait_until(score_changed, timeout=20, interval=0.2, message="the score did not change")
    h.key_up("Tab")
    h.save_debug(board_before, "board_before")
    h.save_debug(board_after, "board_after")
    harness.check(client.running(), "the client keeps running")
    append(bot_script, "leave")
    harness.check_equal(bot.wait_exit(30), 0, "the bot joined and left")


if __name__ == "__main__":
    harness.main(test_a_shot_player_loses_health_dies_and_respawns)
