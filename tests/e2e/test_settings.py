"""test_settings.py - the settings and controls screens end to end: reached from the server
browser's tab, a new name, mouse sensitivity and window size applied (the window takes the
size, config.ini holds the values with CR LF endings and the user's own comment line); jump
rebound on the controls screen and used in the offline map view, where the first mouse
movement after joining turns the view by what the sensitivity says; and config.ini always
whole, old or new, when the client is killed while it saves again and again."""

import os
import signal
import subprocess
import time

import harness
from harness import check, check_equal, wait_until
from hud_pictures import cells_changed, count_in, is_red, is_yellow, wait_screen, wait_settled, REFERENCE_SCALE

COMMENT = b"; my own note: keep this line"


class Layout:
    """2D-pass positions of a window width x height, as window pixels (y from the top)."""

    def __init__(self, width, height):
        self.w, self.h = width, height
        self.s = height / 600.0
        self.x0 = (width - 600 * self.s) / 2

    def at(self, dx, y_up):
        return int(self.x0 + dx * self.s), int(self.h - y_up * self.s)

    def tab(self, offset):
        return int(self.x0 + offset * self.s), int(87 * self.s)


def click(h, window, point):
    h.mouse_move(point[0], point[1], window=window)
    h.click(1)


def click_server_list_tab(h, window, lay, offset):
    """A click on a tab of the server list as a user makes it: the pointer there first, and a
    frame drawn with it there. A click acts on the row the last frame showed under the
    pointer, and a pointer left where the previous run's Apply was rests on the local
    server's row: the click waits until no row is highlighted any more."""
    h.mouse_move(*lay.tab(offset), window=window)
    x, y = lay.at(0, 430)
    # A highlighted row is some 2000 light grey pixels at 800 x 600, the rows' text alone
    # a few hundred: the limit is two lines of them across the list.
    limit = 2 * 600 * lay.s * lay.s
    wait_screen(h, window, lambda im: count_in(im, x, y, 600 * lay.s, 380 * lay.s,
                                               lambda p: p[0] > 120 and p[0] == p[1] == p[2]) < limit,
                "no server row under the pointer")
    h.click(1)


def apply_label(h, window, lay):
    """Yellow pixels of "Apply" (centred on x0 + 174 s, 40..70 s above the bottom)."""
    x, y = lay.at(174, 70)
    return count_in(h.screenshot(window), x - 40 * lay.s, y, 80 * lay.s, 30 * lay.s, is_yellow)


def red_in_row(h, window, lay, left, right, e):
    """Red pixels (typed text, a selected key) from x0 + left to x0 + right in the row whose
    text top is e s above the bottom."""
    x, y = lay.at(left, e)
    return count_in(h.screenshot(window), x, y, (right - left) * lay.s, 24 * lay.s, is_red)


def wait_server_list(h, window, lay):
    """The server list drawn: its "Server list" tab in yellow, three letters past where
    "Controls" ends. A click sent before that may reach a screen not yet shown."""
    x, y = lay.at(150, 535)
    wait_screen(h, window, lambda im: count_in(im, x, y, 40 * lay.s, 30 * lay.s, is_yellow) > 30, "the server list")


def config_bytes(run):
    with open(os.path.join(run, "config.ini"), "rb") as f:
        return f.read()


def whole(data):
    """A config.ini as the client writes it: CR LF lines, both sections, the last keys."""
    return (data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n") and
            b"\r\n[client]\r\n" in data and b"\r\n[controls]\r\n" in data and COMMENT in data and
            b"hide_hud " in data and b"news_address " in data)


def value_of(data, key):
    for line in data.split(b"\r\n"):
        name, _, value = line.partition(b"=")
        if name.strip() == key.encode():
            return value.strip().decode()
    return None


def horizontal_shift(before, after, limit):
    """The shift d (pixels, |d| <= limit) for which after's horizon band, clear of the tool
    and left of the minimap, best matches before moved by d, and the mean difference there."""
    a, b = before.rgb(), after.rgb()
    w, hh = a.width, a.height
    minimap_left = int(w - 144 * hh / 600.0)

    def grey_rows(image):
        rows = []
        for y in range(hh // 10, hh * 9 // 20, 4):  # the horizon: below the minimap, above the tool
            base = y * w * 3
            rows.append([image.data[base + 3 * x] + image.data[base + 3 * x + 1] for x in range(w)])
        return rows

    ra, rb = grey_rows(a), grey_rows(b)
    best = None
    for d in range(-limit, limit + 1):
        total = 0
        count = 0
        for row_a, row_b in zip(ra, rb):
            for x in range(limit, minimap_left - limit, 2):
                total += abs(row_a[x] - row_b[x + d])
                count += 1
        mean = total / count
        if best is None or mean < best[1]:
            best = (d, mean)
    return best


def test_settings_controls_and_saving(h):
    run = h.prepare_run(settings={"client": {"xres": "640", "yres": "480", "mouse_sensitivity": "5"}})
    original = config_bytes(run)
    check(b"\r\n[client]\r\n" in original, "a config.ini of the client's own format")
    h.write_config(run, original.replace(b"\r\n[client]\r\n", b"\r\n[client]\r\n" + COMMENT + b"\r\n", 1))
    game = h.start("korvane", cwd=run)
    game.wait_for("Game started!")
    window = h.find_window()

    lay = Layout(640, 480)
    wait_server_list(h, window, lay)
    click_server_list_tab(h, window, lay, 250)  # "Settings"
    wait_until(lambda: apply_label(h, window, lay) > 40, timeout=10, message="the settings screen's Apply")

    # Name: typing starts from the current value, Backspace (released) erases.
    click(h, window, lay.at(240, 450))
    wait_until(lambda: red_in_row(h, window, lay, 182, 380, 460) > 20, timeout=8, message="the name in red")
    h.key(*(["BackSpace"] * 10), window=window)
    h.type_text("Newcomer")
    # Sensitivity: a click on its value commits the name and starts typing "5.00".
    click(h, window, lay.at(240, 410))
    wait_until(lambda: red_in_row(h, window, lay, 200, 280, 420) > 10, timeout=8, message="the sensitivity in red")
    h.key(*(["BackSpace"] * 4), window=window)
    h.type_text("20")
    # The right arrows of the window size: 640 x 480 becomes 800 x 600.
    click(h, window, lay.at(290, 330))
    click(h, window, lay.at(290, 290))
    check_equal(h.window_geometry(window)[2:], (640, 480), "the window before Apply")
    click(h, window, lay.at(174, 55))
    game.wait_for("Settings applied and saved")
    wait_until(lambda: h.window_geometry(window)[2:] == (800, 600), timeout=10, message="the window takes 800 x 600")

    data = config_bytes(run)
    check(whole(data), "config.ini as written: %r" % data[:400])
    check(data.index(b"[client]") < data.index(COMMENT) < data.index(b"[controls]"),
          "the comment line stays in its section")
    for key, expected in (("name", "Newcomer"), ("xres", "800"), ("yres", "600"),
                          ("mouse_sensitivity", "20.000000")):
        check_equal(value_of(data, key), expected, key)

    # Controls: the Jump box (first column, fifth row) takes the next key and saves at once.
    lay = Layout(800, 600)
    click(h, window, lay.tab(210))  # "Controls" on the settings screen
    wait_until(lambda: apply_label(h, window, lay) < 5, timeout=10, message="the controls screen")
    click(h, window, lay.at(150, 290))
    wait_until(lambda: red_in_row(h, window, lay, 110, 190, 300) > 10, timeout=8, message="Jump's key in red")
    h.key("j", window=window)
    wait_until(lambda: value_of(config_bytes(run), "jump") == "74", timeout=10, message="jump = 74 saved")
    check(whole(config_bytes(run)), "config.ini whole after the binding")

    # The offline map view: the first movement after joining turns the view by 20 * 0.0004
    # rad per pixel; 10 pixels are 0.08 rad, about 34 pixels at the centre of an 800 x 600
    # view with its vertical field of 70 degrees (300 / tan 35 degrees = 428 pixels per unit).
    click(h, window, lay.tab(225))  # "Server list" on the controls screen
    wait_server_list(h, window, lay)
    h.type_text("maps/default.vxl")
    h.key("Return", window=window)
    game.wait_for("Viewing map maps/default.vxl offline")
    still = wait_settled(h, window)
    h.save_debug(still, "before_turn")
    h.mouse_move_relative(10, 0)
    wait_screen(h, window, lambda im: cells_changed(still, im) > 10, "the view turns")
    turned = wait_settled(h, window)
    h.save_debug(turned, "after_turn")
    shift, difference = horizontal_shift(still, turned, 70)
    check(20 <= abs(shift) <= 50 and difference < 30,
          "the view turned by %d pixels (mean difference %.1f), not 34" % (shift, difference))

    # Jump with the new key: the view rises.
    cells = (800 // REFERENCE_SCALE) * (600 // REFERENCE_SCALE)
    h.key_down("j")
    try:
        wait_screen(h, window, lambda im: cells_changed(turned, im) > cells // 20, "the jump lifts the view", timeout=5)
    finally:
        h.key_up("j")
    check_equal(game.stop(timeout=15), 0, "exit status")

    # Saving again and again (Apply clicked every few milliseconds) and killed meanwhile:
    # every look at config.ini, and the file after the kill, is a whole file.
    expected = config_bytes(run)
    for round_number in range(2):
        game = h.start("korvane", cwd=run)
        game.wait_for("Game started!")
        window = h.find_window()
        wait_server_list(h, window, lay)
        click_server_list_tab(h, window, lay, 250)
        wait_until(lambda: apply_label(h, window, lay) > 40, timeout=10, message="the settings screen")
        h.mouse_move(*lay.at(174, 55), window=window)
        clicker = subprocess.Popen(["xdotool", "click", "--repeat", "3000", "--delay", "10", "1"], env=h.env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            path = os.path.join(run, "config.ini")
            seen = set()
            deadline = time.monotonic() + 30
            # Each save renames a new file over the old one: count the files seen.
            while len(seen) < 5 + 3 * round_number:
                check(time.monotonic() < deadline, "saves seen: %d" % len(seen))
                try:
                    with open(path, "rb") as f:
                        seen.add(os.fstat(f.fileno()).st_ino)
                        data = f.read()
                except FileNotFoundError:
                    raise harness.TestFailure("config.ini missing while saving")
                check_equal(data, expected, "config.ini while saving")
            os.killpg(game.pid, signal.SIGKILL)
            game.popen.wait()
        finally:
            clicker.kill()
            clicker.wait()
            # Killed between a press and its release, the clicker leaves the button down, and
            # the X server would then drop the press of the next round's click.
            h.mouse_up(1)
        check_equal(config_bytes(run), expected, "config.ini after the kill (round %d)" % round_number)
        game.stop()


if __name__ == "__main__":
    harness.main(test_settings_controls_and_saving)
