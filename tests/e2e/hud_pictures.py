"""hud_pictures.py - what the screen tests share: the window size they run at, pixel
predicates, 2D-pass coordinates, the downscaled reference pictures and the client and server
they start. Not a test itself (ctest runs only test_*.py)."""

import os

import harness
from harness import check, wait_until

W, H = 640, 480
S = H / 600.0
REFERENCE_SCALE = 8


def palette_color(shade, hue):
    """The block-colour palette's cell (shade, hue) as (r, g, b)."""
    bases = [(15, 15, 15), (31, 0, 0), (31, 15, 0), (31, 31, 0), (0, 31, 0), (0, 31, 31), (0, 0, 31), (31, 0, 31)]
    out = []
    for x in bases[hue]:
        c = x + (2 * x + 2) * shade if x > 0 else (0 if shade < 4 else 64 * shade - 225)
        out.append(min(c, 255))
    return tuple(out)


PALETTE = {palette_color(shade, hue) for shade in range(8) for hue in range(8)}


def is_red(p):
    return p[0] > 160 and p[1] < 80 and p[2] < 80


def is_yellow(p):
    return p[0] > 160 and p[1] > 160 and p[2] < 90


def is_white(p):
    return p[0] > 200 and p[1] > 200 and p[2] > 200


def count_in(image, x, y, w, h, predicate):
    x = max(0, int(x))
    y = max(0, int(y))
    return image.crop(x, y, min(int(w), image.width - x), min(int(h), image.height - y)).count(predicate)


def menu_x0():
    """The left edge of the menu screens' content column."""
    return (W - 600 * S) / 2


def click_at(h, window, x, y):
    """A left click at window pixel (x, y), y measured from the top, once the pointer is
    there: the menus look up where it is when the button goes down."""
    h.mouse_move(int(x), int(y), window=window)
    wx, wy, _, _ = h.window_geometry(window)
    wait_until(lambda: mouse_location(h) == (wx + int(x), wy + int(y)), timeout=10, interval=0.02,
               message="the pointer at (%d, %d) of the window" % (x, y))
    h.click(1)


def window_y(y_up):
    """A y of the 2D pass (origin bottom left) as a row of the window (top first)."""
    return H - y_up


def cells_changed(before, after, threshold=30):
    """Cells of the two pictures, downscaled by REFERENCE_SCALE, whose colours differ by more
    than threshold in sum."""
    return harness.changed_pixels(before.downscale(REFERENCE_SCALE), after.downscale(REFERENCE_SCALE),
                                  threshold)


def compare_reference(h, image, name, tolerance=14.0):
    small = image.downscale(REFERENCE_SCALE)
    h.save_debug(small, name + "_small")
    path = os.path.join(harness.source_dir(), "tests", "e2e", "reference", name + ".png")
    if os.environ.get("KORVANE_E2E_UPDATE_REFERENCE") == "1":
        os.makedirs(os.path.dirname(path), exist_ok=True)
        harness.png_write(path, small)
        return
    check(os.path.exists(path), "no reference picture %s" % path)
    reference = harness.png_read(path).rgb()
    check((reference.width, reference.height) == (small.width, small.height), "reference size differs")
    mean = harness.mean_difference(small, reference)
    check(mean <= tolerance, "%s differs from its reference by %.1f on average" % (name, mean))


def start_game(h, script_lines=()):
    run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H), "mouse_sensitivity": "5"}})
    script = os.path.join(h.temp, "server_script.txt")
    with open(script, "w") as f:
        f.write("".join(line + "\n" for line in script_lines))
    server, port = h.start_server(["--script", script])
    game = h.start("korvane", args=["-brv://127.0.0.1:%d" % port], cwd=run)
    game.wait_for("Connection to", timeout=30)
    window = h.find_window()
    return run, server, game, window


def wait_screen(h, window, predicate, message, timeout=20.0):
    """The first screenshot of the window for which predicate holds."""
    return wait_until(lambda: (lambda image: image if predicate(image) else None)(h.screenshot(window)),
                      timeout=timeout, interval=0.2, message=message)


def wait_settled(h, window, timeout=20.0):
    """A screenshot once the picture stops changing (the chunks of a new map mesh over a few
    seconds): two shots 0.5 s apart whose downscaled cells barely differ."""
    last = {}

    def settled():
        image = h.screenshot(window)
        previous, last["image"] = last.get("image"), image
        if previous is None:
            return None
        last["moved"] = cells_changed(previous, image, 12)
        return image if last["moved"] <= 2 else None

    try:
        return wait_until(settled, timeout=timeout, interval=0.5)
    except harness.TestFailure:
        raise harness.TestFailure("the picture kept changing (%s cells)" % last.get("moved")) from None


def menu_text_counts(image):
    """Red pixels in the selection menus' text band around the three text centres."""
    top = window_y(61 * S)
    band = 18 * S + 4
    return [count_in(image, cx - 90, top - 2, 180, band, is_red) for cx in (W / 4, W / 2, 3 * W / 4)]


def choose_first_team_and_weapon(h, window):
    """Picks the first team in the team menu and the first weapon in the weapon menu that
    follows, each once its texts are on the screen."""
    wait_screen(h, window, lambda im: min(menu_text_counts(im)) > 20, "team menu texts")
    team = menu_text_counts(wait_settled(h, window))
    h.key("1", window=window)
    wait_screen(h, window, lambda im: menu_text_counts(im) != team and min(menu_text_counts(im)) > 20,
                "weapon menu texts")
    h.key("1", window=window)


def exit_text(image):
    """Red pixels of "EXIT GAME? Y/N" in the middle of the window."""
    return count_in(image, W / 2 - 160 * S, window_y(H / 2 + 53 * S), 320 * S, 50 * S, is_red)


def mouse_location(h):
    out = h.xdotool("getmouselocation", "--shell")
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"])


def cursor_at_centre(h, window):
    x, y, w, hh = h.window_geometry(window)
    mx, my = mouse_location(h)
    return abs(mx - (x + w // 2)) <= 2 and abs(my - (y + hh // 2)) <= 2


def cursor_is_captured(h, window, timeout=20.0):
    """GLFW keeps a captured cursor at the window's centre, putting it back there on its next
    frame. Sends the pointer to the corner and waits (a loaded machine draws slowly) for it
    to come back; False if it never does."""
    # Without --sync: a captured pointer never stays where it was sent.
    h.xdotool("mousemove", "--window", window, 20, 20)
    try:
        return wait_until(lambda: cursor_at_centre(h, window), timeout=timeout, interval=0.1)
    except harness.TestFailure:
        return False


def cursor_image_drawn(h):
    """Opaque pixels of the cursor the X server shows where the pointer is: none for the
    blank cursor GLFW gives a window whose cursor it has captured."""
    x = h.xlib()
    x.xfixes_query_version()
    image = x.xfixes_get_cursor_image(x.screen().root)
    return sum(1 for pixel in image.cursor_image if pixel >> 24)


def cursor_is_visible(h, window):
    """The opposite observation, made on the X server's state as soon as the screen shows
    the change that frees the cursor (the client frees it as it makes that change): the
    cursor over the window is drawn, not blank."""
    x, y, w, hh = h.window_geometry(window)
    mx, my = mouse_location(h)
    if not (x <= mx < x + w and y <= my < y + hh):
        h.mouse_move(w // 2, hh // 2, window=window)
    return cursor_image_drawn(h) > 0
