"""test_weapons.py - guns and other players end to end against our match server on a flat
map, with two windowless bots in front of the client: a team-mate and an enemy. They are
drawn as soldiers in their teams' colours standing, crouching, walking and lying dead; the
team-mate's name shows under the crosshair; a level shot at the enemy's head and a crouching
shot at its torso reach the server as hits of those codes; the first-person gun sits in the
lower right and jumps back when it fires; an empty magazine shows the reload notice, and a
reload ends with the counts the server answers. A spectator flying over them sees their
names above their heads."""

import os
import re
import struct
import threading
import time

import harness
from harness import check, wait_until

from hud_pictures import W, H, S, choose_first_team_and_weapon, count_in, is_red, is_yellow, window_y, wait_screen

TOP = 50                      # wire z of the ground's top layer
STAND_Z = TOP - 2.25          # wire z of a standing body on it
GROUND = (40, 150, 40)
TEAMS = ((200, 40, 200), (230, 130, 20))  # magenta and orange
PLAYER_AT = (100.5, 256.5)
AHEAD_AT = (110.5, 256.5)     # ten blocks in front (the first team looks along +x)
ASIDE_AT = (95.5, 226.5)      # out of the view


def flat_map(path):
    """A VXL map whose every column is solid from TOP down, its top block in GROUND."""
    column = bytes([0, TOP, TOP, 0, GROUND[2], GROUND[1], GROUND[0], 255])
    with open(path, "wb") as f:
        f.write(column * (512 * 512))


def create_player_hex(slot, weapon, team, x, y, z, name):
    body = struct.pack("<BBBfff", slot, weapon, team, x, y, z) + name.encode() + b"\0"
    return "0C " + " ".join("%02X" % b for b in body)


def is_team(p):
    return p[0] > p[1] + 50 and p[2] > p[1] + 50


def is_enemy(p):
    return p[0] > p[1] + 40 and p[1] > p[2] + 30 and p[0] > 90


def box_of(image, predicate, x0=0, y0=0, width=None, height=None):
    """Bounding box (x0, y0, x1, y1, count) of the matching pixels in a region, or None."""
    width = image.width - x0 if width is None else width
    height = image.height - y0 if height is None else height
    xs, ys = [], []
    for y in range(y0, y0 + height):
        for x in range(x0, x0 + width):
            if predicate(image.pixel(x, y)):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs), max(ys), len(xs)


def centre_box(image, predicate=is_team):
    """A bot on the ground ahead: above the first-person gun and the HUD, left of and below
    the minimap."""
    return box_of(image, predicate, 0, 120, 515, 205)


class Game:
    def __init__(self, h):
        self.h = h
        run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H), "mouse_sensitivity": "5"}})
        flat = os.path.join(h.temp, "flat.vxl")
        flat_map(flat)
        self.server_script = os.path.join(h.temp, "server_script.txt")
        open(self.server_script, "w").close()
        self.server, self.port = h.start_server([
            "--map", flat, "--script", self.server_script, "--respawn", "8",
            "--color1", "%02X%02X%02X" % TEAMS[0], "--color2", "%02X%02X%02X" % TEAMS[1]])
        self.game = h.start("korvane", args=["-brv://127.0.0.1:%d" % self.port], cwd=run)
        self.game.wait_for("Connection to", timeout=30)
        self.window = h.find_window()

    def server_do(self, *lines):
        with open(self.server_script, "a") as f:
            f.write("".join(line + "\n" for line in lines))

    def bot(self, name, team):
        script = os.path.join(self.h.temp, name + ".txt")
        open(script, "w").close()
        process = self.h.start("korvane_bot", args=["--port", str(self.port), "--team", str(team), "--name", name,
                                                     "--stay", "120", "--script", script])
        process.wait_for("joined")
        process.wait_for("spawned")
        return process, script

    def place(self, slot, at, z=STAND_Z):
        self.server_do("place %d %f %f %f" % (slot, at[0], at[1], z))

    def shot(self):
        return self.h.screenshot(self.window).rgb()


def bot_do(script, *lines):
    with open(script, "a") as f:
        f.write("".join(line + "\n" for line in lines))


def is_gun(p):
    """The first-person gun's steel and wood: darker than the lit ground and the sky, not the
    ground's green."""
    return max(p) < 150 and not (p[1] > p[0] + 30 and p[1] > p[2] + 30)


def gun_pixels(image, left, top, width, height):
    return count_in(image, left, top, width, height, is_gun)


def legs_width(image, box, predicate=is_team):
    """Width of the team-coloured pixels in the lowest third of the body."""
    x0, y0, x1, y1, _ = box
    xs = [x for y in range(y1 - (y1 - y0) // 3, y1 + 1) for x in range(x0, x1 + 1) if predicate(image.pixel(x, y))]
    return max(xs) - min(xs) + 1 if xs else 0


def test_weapons_and_players(h):
    g = Game(h)
    w = g.window
    def soldiers(im):
        """The team menu's two soldiers in the lower half (the scores above are in the
        teams' colours too)."""
        return box_of(im, is_team, 0, H // 2, W, H // 2), box_of(im, is_enemy, 0, H // 2, W, H // 2)

    team_menu = wait_screen(h, w, lambda im: count_in(im, W / 4 - 90, window_y(61 * S) - 2, 180, 30, is_red) > 20 and
                            None not in soldiers(im), "team menu with its soldiers")
    h.save_debug(team_menu, "team_menu")
    first, second = soldiers(team_menu)
    check(first[2] < W / 2 < second[0], "a soldier of each team, in its colours: %s %s" % (first, second))
    choose_first_team_and_weapon(h, w)
    g.server.wait_for("joined team 0 with weapon 0")
    buddy, buddy_script = g.bot("Buddy", 0)
    enemy, enemy_script = g.bot("Enemy", 1)
    g.server.wait_for("Enemy joined team 1")
    g.place(0, PLAYER_AT)
    g.place(1, AHEAD_AT)
    g.place(2, ASIDE_AT)
    bot_do(buddy_script, "face -1 0 0")

    # The team-mate standing in front in its team's colours, its name below the crosshair.
    def name_shown(im):
        # Small text blended into the ground: pixels tinted towards the team's colour.
        return count_in(im, W / 2 - 80, window_y(0.2 * H) - 12, 160, 18,
                        lambda p: p[0] > p[1] + 15 and p[2] > p[1] + 15) > 15

    def bot_seen(im, predicate=is_team, n=300):
        box = centre_box(im, predicate)
        return box is not None and box[4] > n

    previous = [None]

    def settled_in_front(im):
        """Seen with its name, and where it was in the last picture (it has landed)."""
        box = centre_box(im) if bot_seen(im) and name_shown(im) else None
        settled = box is not None and box == previous[0]
        previous[0] = box
        return settled

    standing = wait_screen(h, w, settled_in_front, "the team-mate standing with its name")
    h.save_debug(standing, "standing")
    stand_box = centre_box(standing)
    check(stand_box[0] < W / 2 < stand_box[2], "in the middle: %s" % (stand_box,))

    # The first-person rifle sits in the lower right.
    rest = gun_pixels(standing, W * 0.6, H / 2, W * 0.4, H / 2 - 60)
    left = gun_pixels(standing, 0, H / 2, W * 0.4, H / 2 - 60)
    check(rest > 1500 and rest > 5 * left, "gun in the lower right: %d pixels there, %d on the left" % (rest, left))

    # Crouching, it is drawn lower with its feet where they were.
    bot_do(buddy_script, "keys 32")
    crouching = wait_screen(h, w, lambda im: bot_seen(im, n=150) and centre_box(im)[1] > stand_box[1] + 15,
                            "the team-mate crouching")
    h.save_debug(crouching, "crouching")
    crouch_box = centre_box(crouching)
    check(abs(crouch_box[3] - stand_box[3]) < 15, "feet still on the ground: %s, %s" % (stand_box, crouch_box))

    # Walking across the view, its legs swing apart.
    bot_do(buddy_script, "keys 0", "face 0 1 0")
    side = wait_screen(h, w, lambda im: bot_seen(im) and centre_box(im)[1] < stand_box[1] + 5,
                       "the team-mate standing sideways")
    still_legs = legs_width(side, centre_box(side))
    bot_do(buddy_script, "keys 1")

    # Walking on the spot: put back twice a second, it stays in view and its legs keep
    # swinging however far apart the pictures come (on a loaded machine, seconds apart: put
    # back only after each picture, it walked out of the view before the next).
    stop = threading.Event()

    def keep_in_front():
        while not stop.wait(0.5):
            g.place(1, AHEAD_AT)

    keeper = threading.Thread(target=keep_in_front, daemon=True)
    keeper.start()
    try:
        walking = wait_screen(h, w, lambda im: bot_seen(im, n=150) and legs_width(im, centre_box(im)) > still_legs + 12,
                              "the team-mate's legs swinging")
    finally:
        stop.set()
        keeper.join()
    h.save_debug(walking, "walking")
    bot_do(buddy_script, "keys 0")
    g.place(1, ASIDE_AT)

    # The enemy in front, sideways: one click fires one level shot, which meets its head. (A
    # held trigger fires again every half second, each recoil raising the view, for as long
    # as the pictures take: on a loaded machine the corpse lay below the part of the view
    # searched.)
    g.place(2, AHEAD_AT)
    bot_do(enemy_script, "face 0 1 0")
    wait_screen(h, w, lambda im: bot_seen(im, is_enemy, 150) and not bot_seen(im, is_team, 10), "the enemy in front")
    h.click(1)
    g.server.wait_for("slot 0 hits slot 2 (hit type 1)")
    dead = wait_screen(h, w, lambda im: (lambda b: b is not None and b[2] - b[0] > b[3] - b[1])(centre_box(im, is_enemy)),
                       "the enemy lying dead")
    h.save_debug(dead, "dead")

    # Held, the gun fires every half second and jumps back each time: coming back towards the
    # camera it slides down and out of the window's corner. (The recoil raises the view; the
    # join message below levels it again.)
    h.mouse_down(1)
    counts = []
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and not (counts and min(counts) < rest * 0.8):
        counts.append(gun_pixels(g.shot(), W * 0.6, H / 2, W * 0.4, H / 2 - 60))
    h.mouse_up(1)
    check(min(counts) < rest * 0.8, "the gun jumps back when it fires: %d pixels at rest, %s firing" % (rest, counts))

    # Crouching, the shot meets the torso of the respawned enemy. The view is levelled again
    # (the recoil raised it) by the client's own join message.
    enemy.wait_for("spawned", timeout=30)
    level = "send 0 " + create_player_hex(0, 0, 0, PLAYER_AT[0], PLAYER_AT[1], STAND_Z, "K")
    g.place(2, AHEAD_AT)
    g.server_do(level)
    g.place(0, PLAYER_AT)
    h.key_down("ctrl")
    wait_screen(h, w, lambda im: bot_seen(im, is_enemy, 150) and centre_box(im, is_enemy)[1] < stand_box[1] - 10,
                "the enemy seen from a crouch")
    h.mouse_down(1)
    g.server.wait_for("slot 0 hits slot 2 (hit type 0)")
    h.mouse_up(1)
    h.key_up("ctrl")

    # An empty magazine: the counter turns red and a click asks for a reload.
    def counter(im, predicate):
        return count_in(im, W - 200 * S, window_y(53 * S), 200 * S - 44 * S, 50 * S, predicate)

    g.server_do("send 0 1C 00 00 32")
    g.game.wait_for("Weapon counts from the server: 0-50")
    wait_screen(h, w, lambda im: counter(im, is_red) > 50, "the counter in red")

    def notice_shown(im):
        return count_in(im, W / 2 - 150, H / 2 - 5, 300, 53 * S + 10, is_red) > 100

    # The notice shows for 0.4 s after each click: look right after a few clicks.
    notice = None
    for attempt in range(5):
        h.mouse_down(1)
        for i in range(3):
            image = g.shot()
            if notice_shown(image):
                notice = image
                break
        h.mouse_up(1)
        if notice:
            break
    check(notice is not None, "the reload notice after a click with an empty magazine")
    h.save_debug(notice, "reload_notice")

    # R reloads; the counts the server answers stand when the reload is over.
    h.key("r", window=w)
    line = g.game.wait_for(r"Weapon counts from the server: 10-(\d+)", regex=True, timeout=10)
    answered = re.search(r"10-\d+", line).group(0)
    g.game.wait_for("Reloaded: ", timeout=10)
    wait_screen(h, w, lambda im: counter(im, is_yellow) > 50 and counter(im, is_red) < 10, "the counter in yellow")
    counts = [l for l in g.game.lines() if "Reloaded: " in l or "Weapon counts from the server: " in l]
    check(counts[-1].endswith(answered), "the reload ends with the server's answer %s: %s" % (answered, counts))
    bot_do(buddy_script, "leave")
    bot_do(enemy_script, "leave")
    buddy.wait_exit(timeout=10)
    enemy.wait_exit(timeout=10)


def tag_over_body(image, predicate, top=120):
    """Rows of the colour in the view from row top down: a name tag (a few rows) separated by
    a gap from the body under it. Returns (tag pixels, body pixels), or None."""
    rows = {}
    for y in range(top, 325):
        n = sum(1 for x in range(0, 515) if predicate(image.pixel(x, y)))
        if n:
            rows[y] = n
    ys = sorted(rows)
    for a, b in zip(ys, ys[1:]):
        if b - a >= 3:
            return sum(rows[y] for y in ys if y <= a), sum(rows[y] for y in ys if y >= b)
    return None


def test_name_tags_in_free_flight(h):
    g = Game(h)
    w = g.window
    wait_screen(h, w, lambda im: count_in(im, W / 4 - 90, window_y(61 * S) - 2, 180, 30, is_red) > 20, "team menu")
    h.key("3", window=w)
    g.server.wait_for("joined team 255")
    buddy, buddy_script = g.bot("Buddy", 0)
    enemy, enemy_script = g.bot("Enemy", 1)
    # The spectator looks along -x from high over the middle of the map; the two stand
    # ahead of it, and it sinks towards them.
    g.place(1, (249.5, 255.5))
    g.place(2, (249.5, 257.5))
    bot_do(buddy_script, "face 1 0 0")
    bot_do(enemy_script, "face 1 0 0")

    # A spectator sees no scores at the top: the rows from the top are searched, so the view
    # where the sinking ends, eye to eye with them and their names high, counts as well.
    def both_tagged(im):
        tags = tag_over_body(im, is_team, 0), tag_over_body(im, is_enemy, 0)
        return all(t and t[0] > 20 and t[1] > 150 for t in tags)

    h.key_down("ctrl")
    try:
        image = wait_screen(h, w, both_tagged, "both names over their bodies in the teams' colours")
    finally:
        h.key_up("ctrl")
    h.save_debug(image, "name_tags")
    bot_do(buddy_script, "leave")
    bot_do(enemy_script, "leave")
    buddy.wait_exit(timeout=10)
    enemy.wait_exit(timeout=10)


if __name__ == "__main__":
    harness.main(test_weapons_and_players, test_name_tags_in_free_flight)
