"""test_hud_sizes.py - the in-game screen at three window sizes (640 x 480, 854 x 720 and
1920 x 1080) with the HUD scale chosen from the window height: the team menu (kept as
reference pictures, tests/e2e/reference/hud_team_menu_<w>x<h>.png), the weapon menu naming
its three guns, the kill feed and "Playing for ..." stay clear of the minimap, and the scoreboard's second team
score is not covered by it.

KORVANE_E2E_UPDATE_REFERENCE=1 writes the reference pictures anew from this run.
"""

import os
import struct

import harness
from harness import check, wait_until

from hud_pictures import compare_reference, count_in, is_red, is_white, wait_settled

# The second team's colour in this test: a magenta nothing else on the screen has.
SECOND = (255, 0, 255)


def is_second(p):
    return p[0] > 170 and p[2] > 170 and p[1] < 90


def hex_of(packet_id, fmt, *values, name=None):
    body = struct.pack(fmt, *values) + (name.encode() + b"\0" if name is not None else b"")
    return "%02X " % packet_id + " ".join("%02X" % b for b in body)


class Screen:
    """One client at one window size against our server, with the 2D pass's layout."""

    def __init__(self, h, width, height):
        self.h, self.w, self.hh = h, width, height
        self.s = height / 600.0
        if width > harness.SCREEN_WIDTH or height > harness.SCREEN_HEIGHT:
            h.screen_size = (max(width, harness.SCREEN_WIDTH), max(height, harness.SCREEN_HEIGHT))
        run = h.prepare_run(settings={"client": {"xres": str(width), "yres": str(height), "name": "Tester",
                                                 "hud_scale": "0"}})
        self.script = os.path.join(h.temp, "server_script.txt")
        open(self.script, "w").close()
        self.server, port = h.start_server(["--script", self.script, "--color2", "FF00FF"])
        self.game = h.start("korvane", args=["-brv://127.0.0.1:%d" % port], cwd=run)
        self.game.wait_for("Connection to", timeout=30)
        self.window = h.find_window()

    def do(self, *lines):
        with open(self.script, "a") as f:
            f.write("".join(line + "\n" for line in lines))
        for line in lines:
            self.server.wait_for("script: " + line)

    def row(self, y_up):
        """A y of the 2D pass (up from the bottom) as a row of the window."""
        return self.hh - y_up

    def minimap(self):
        """The minimap with its frame as (left, top row, width, height) in window pixels."""
        s = self.s
        return self.w - 144 * s, self.row(586 * s), 130 * s, 130 * s

    def menu_texts(self, image, predicate):
        s = self.s
        return [count_in(image, cx - 120 * s, self.row(61 * s) - 2, 240 * s, 18 * s + 4, predicate)
                for cx in (self.w / 4, self.w / 2, 3 * self.w / 4)]

    def gun_names(self, image):
        s = self.s
        return [count_in(image, cx - 60 * s, self.row(39 * s) - 2, 120 * s, 18 * s + 4, is_white)
                for cx in (self.w / 4, self.w / 2, 3 * self.w / 4)]

    def shot(self):
        return self.h.screenshot(self.window)

    def wait(self, predicate, message, timeout=30):
        return wait_until(lambda: (lambda im: im if predicate(im) else None)(self.shot()), timeout=timeout,
                          interval=0.2, message=message)


def hud_at(h, width, height):
    sc = Screen(h, width, height)
    w, s = sc.w, sc.s
    sc.wait(lambda im: min(sc.menu_texts(im, is_red)) > 20, "the team menu")
    # The team menu once the map under it is meshed (its soldiers stand still; the weapon
    # menu's guns turn): the reference picture of the size.
    team = wait_settled(h, sc.window)
    h.save_debug(team, "team_menu")
    compare_reference(h, team, "hud_team_menu_%dx%d" % (width, height))
    h.key("1", window=sc.window)
    weapons = sc.wait(lambda im: min(sc.gun_names(im)) > 15 and min(sc.menu_texts(im, is_red)) > 20,
                      "the weapon menu with the three guns' names")
    # The names read differently: Rifle, SMG and Shotgun have different widths.
    names = sc.gun_names(weapons)
    check(len(set(names)) == 3, "three different names under the guns: %s" % names)
    h.save_debug(weapons, "weapons")
    h.key("1", window=sc.window)
    sc.server.wait_for("joined team 0 with weapon 0")
    sc.game.wait_for("joined the game as player 0", timeout=30)

    # Two more players with the longest names, then kills by the local player: red lines
    # of the kill feed at the top left.
    long_a, long_b = "Aaaaaaaaaaaaaaa", "Bbbbbbbbbbbbbbb"
    sc.do("send 0 " + hex_of(12, "<BBBfff", 1, 0, 1, 100.0, 100.0, 10.0, name=long_a),
          "send 0 " + hex_of(12, "<BBBfff", 2, 0, 1, 110.0, 100.0, 10.0, name=long_b))
    for kill_type in (0, 1, 2, 3, 1, 0):
        sc.do("send 0 " + hex_of(16, "<BBBB", 1 + kill_type % 2, 0, kill_type, 5))
    feed_band = (0, 0, sc.minimap()[0], sc.row(456 * s))

    def feed_lines(im):
        return count_in(im, *feed_band, is_red)

    sc.wait(lambda im: feed_lines(im) > 300, "the kill feed's red lines")

    # The exit confirmation: "Playing for ..." under the minimap, right-aligned with it.
    h.key("Escape", window=sc.window)
    mx, my, mw, mh = sc.minimap()

    def playing_for(im):
        return count_in(im, w / 2, my + mh + 2, mx + mw - w / 2 + 1, 27 * s + 10 * s, is_red)

    confirming = sc.wait(lambda im: playing_for(im) > 80 and feed_lines(im) > 300, "Playing for ... under the minimap")
    h.save_debug(confirming, "confirming")
    # The kill feed's lines end left of the minimap and its right edge: nothing red between.
    right_of_feed = count_in(confirming, mx - 4 * s, 0, 4 * s, my + mh, is_red)
    check(right_of_feed == 0, "the kill feed stops short of the minimap (%d red pixels beside it)" % right_of_feed)
    h.key("n", window=sc.window)
    sc.wait(lambda im: playing_for(im) < 10, "the confirmation closed")

    # The scoreboard: the second team's score in its colour, whole, where the minimap was.
    def second_score(im):
        return count_in(im, 3 * w / 4 - 90 * s, sc.row(487 * s), 180 * s, 56 * s, is_second)

    h.key_down("Tab")
    board = sc.wait(lambda im: second_score(im) > 150 * s * s, "the second team's score on the scoreboard")
    h.save_debug(board, "scoreboard")
    frame = count_in(board, mx, my, mw, mh, lambda p: p == (0, 0, 0))
    h.key_up("Tab")
    check(frame < mw, "no minimap over the scoreboard (%d black frame pixels)" % frame)
    check(sc.game.running(), "client still running")


def test_hud_at_640x480(h):
    hud_at(h, 640, 480)


def test_hud_at_854x720(h):
    hud_at(h, 854, 720)


def test_hud_at_1920x1080(h):
    hud_at(h, 1920, 1080)


if __name__ == "__main__":
    harness.main(test_hud_at_640x480, test_hud_at_854x720, test_hud_at_1920x1080)
