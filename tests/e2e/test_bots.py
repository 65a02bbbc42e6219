"""Bots end to end: our server started as the play command starts it (the default map, two
bots a team), the client joins the first team, and a bot of the other team set down in front
of the player walks at it and fires: the pictures show the bot, the player is hit (its health
on the screen drops), dies, watches the death camera and respawns."""
import os
import re
import struct
import time

import harness

# Small windows keep llvmpipe quick.
SETTINGS = {"client": {"xres": "400", "yres": "300", "show_news": "0"}}
BOT = re.compile(r"bots: Bot \d+ plays in slot (\d+) for team (\d) with weapon (\d)")


def play_command_bots():
    """The number of bots the play command (scripts/play_start.sh) gives the server."""
    with open(os.path.join(os.environ["KORVANE_SOURCE_DIR"], "scripts", "play_start.sh")) as f:
        text = f.read()
    m = re.search(r"^bots=(\d+)$", text, re.M)
    harness.check(m is not None and "--bots \"$bots\"" in text, "the play command starts the server with its bots")
    return int(m.group(1))


def surface_depth(vxl, x, y):
    """Depth (0 the top layer) of the highest solid cell of a column of a VXL map: the first
    span's top. Columns are stored row by row, each a chain of spans whose first byte counts
    its 4-byte words (0 for the last span, which holds its top colours only)."""
    pos = 0
    for _ in range(y * 512 + x):
        while True:
            words, top, bottom = vxl[pos], vxl[pos + 1], vxl[pos + 2]
            if words == 0:
                pos += 4 * (bottom - top + 2)
                break
            pos += 4 * words
    return vxl[pos + 1]


def placed(x, y, depth):
    """A wire position just above the ground of a column (the body rests 2.25 above its feet)."""
    return "%.1f %.1f %.1f" % (x + 0.5, y + 0.5, depth - 2.4)


def middle(image):
    """The middle third of the view, where the bot stands."""
    return list(image.crop(image.width // 3, image.height // 4, image.width // 3, image.height // 2).rgb().pixels())


INK = 250    # a pixel the white digits cover whole: white whatever lies behind it
CLEAR = 200  # a pixel the digits leave (nearly) bare: the view shows through


def health_pixels(image):
    """Where the health counter's white digits are drawn: the bottom of the HUD left of the
    middle, each pixel True where a digit covers it, False where the view shows and None in
    between. The digits' edges blend white with the view behind them, which changes with the
    place, so an edge pixel counts as neither: a fixed cut would put the same digits' edges
    on either side of it on different ground."""
    crop = image.crop(image.width * 3 // 8, image.height * 7 // 8, image.width // 8 + 10, image.height // 8).rgb()
    return [True if min(p) >= INK else False if min(p) < CLEAR else None for p in crop.pixels()]


def death_camera_shown(image):
    """Whether the death camera's "Click to switch players" shows: yellow text at the top
    middle of the view, where the living player's view has none. (A counter without white
    digits cannot tell: at 30 and below it turns red, as the respawn countdown in its place is.)"""
    crop = image.crop(image.width // 4, 0, image.width // 2, image.height // 12).rgb()
    return crop.count(lambda p: p[0] > 160 and p[1] > 160 and p[2] < 90) > 20


def differing(a, b):
    """Pixels that one picture's digits cover and the other's leave bare."""
    return sum(1 for x, y in zip(a, b) if x is not None and y is not None and x != y)


def test_a_bot_walks_up_fires_and_kills_the_player_who_respawns(h):
    run = h.prepare_run(settings=SETTINGS)
    bots = play_command_bots()
    harness.check_equal(bots, 4, "two bots a team")
    script = os.path.join(h.temp, "script.txt")
    open(script, "w").close()
    server, port = h.start_server(["--map", os.path.join(run, "maps", "default.vxl"), "--bots", str(bots),
                                   "--script", script], cwd=run)
    joined = [BOT.search(server.wait_for(BOT.pattern, regex=True, timeout=30)).groups() for _ in range(bots)]
    teams = [int(team) for _, team, _ in joined]
    harness.check_equal(sorted(teams), [0, 0, 1, 1], "the bots are split over the teams")
    # The enemy with the quickest gun walks up to the player.
    enemies = sorted((int(weapon) != 1, int(slot)) for slot, team, weapon in joined if team == "1")
    enemy = enemies[0][1]

    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("map data was", timeout=30)
    window = h.find_window()
    h.key("1")  # the first team
    h.key("1")  # the rifle
    line = server.wait_for(r"slot (\d+): DEV_CLIENT joined team 0", regex=True, timeout=30)
    me = int(re.search(r"slot (\d+)", line).group(1))
    client.wait_for("joined the game as player %d" % me, timeout=30)
    # The bots came in as players for the client too.
    for slot, _, _ in joined:
        client.wait_for("Bot ", timeout=10)

    # The player stands on its own ground (a little away from its base, where it would be
    # restocked) looking along +x, the first team's way; then the bot is set down fourteen
    # blocks ahead of it.
    with open(os.path.join(run, "maps", "default.vxl"), "rb") as f:
        vxl = f.read()
    px, py, bx = 70, 254, 84
    with open(script, "a") as f:
        # The player's team-mates go far off, so that the fight is the bot's and the player's.
        for slot, team, _ in joined:
            if team == "0":
                f.write("place %s %s\n" % (slot, placed(300, 100 + 8 * int(slot), surface_depth(vxl, 300, 100 + 8 * int(slot)))))
        f.write("place %d %s\n" % (me, placed(px, py, surface_depth(vxl, px, py))))
    server.wait_for("script: place %d" % me, timeout=20)
    full = h.wait_for_stable_screen(window, tolerance=40)
    h.save_debug(full, "healthy")
    healthy = health_pixels(full)
    with open(script, "a") as f:
        f.write("place %d %s\n" % (enemy, placed(bx, py, surface_depth(vxl, bx, py))))
    server.wait_for("script: place %d" % enemy, timeout=20)
    # The bot appears in front of the player, and moves there (it falls onto the ground and
    # walks at the player).
    shots = [full]

    def changed_middle():
        shots.append(h.screenshot(window))
        return differing(middle(shots[-2]), middle(shots[-1])) > 50

    harness.wait_until(changed_middle, timeout=10, interval=0.1, message="the bot shows in front of the player")
    h.save_debug(shots[-1], "bot")
    harness.wait_until(changed_middle, timeout=10, interval=0.1, message="the bot moves")
    h.save_debug(shots[-1], "bot_moving")

    # The bot fires at the player: the server counts the hits; the first one shows.
    server.wait_for(r"slot %d hits slot %d" % (enemy, me), regex=True, timeout=30)
    def health_shown_lower():
        shots.append(h.screenshot(window))
        return differing(healthy, health_pixels(shots[-1])) > 20

    harness.wait_until(health_shown_lower, timeout=10, interval=0.05, message="the health counter drops on the screen")
    h.save_debug(shots[-1], "hit")
    server.wait_for(r"slot %d killed by slot \d+" % me, regex=True, timeout=30)
    # The enemies go far off before the respawn: the bot that won heads for the intel beside
    # the first team's spawn, and a hit there before the first picture would hide the full
    # counter.
    with open(script, "a") as f:
        for slot, team, _ in joined:
            if team == "1":
                f.write("place %s %s\n" % (slot, placed(400, 100 + 8 * int(slot), surface_depth(vxl, 400, 100 + 8 * int(slot)))))
    for slot, team, _ in joined:
        if team == "1":
            server.wait_for("script: place %s " % slot, timeout=20)
    # The death camera (its line at the top) replaces the health counter with the respawn countdown.
    def counter_gone():
        shots.append(h.screenshot(window))
        return death_camera_shown(shots[-1]) and True not in health_pixels(shots[-1])

    harness.wait_until(counter_gone, timeout=10, interval=0.05, message="the death camera shows")
    h.save_debug(shots[-1], "dead")
    client.wait_for("joined the game as player %d" % me, timeout=30)
    def full_health_shown():
        shots.append(h.screenshot(window))
        return differing(healthy, health_pixels(shots[-1])) < 10

    try:
        harness.wait_until(full_health_shown, timeout=10, interval=0.1, message="full health shown after the respawn")
    except harness.TestFailure:
        h.save_debug(shots[-1], "not_respawned")
        raise
    h.save_debug(shots[-1], "respawned")
    harness.check(client.running(), "the client keeps playing")


if __name__ == "__main__":
    harness.main(test_a_bot_walks_up_fires_and_kills_the_player_who_respawns)
