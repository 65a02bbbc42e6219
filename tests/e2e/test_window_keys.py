"""F5 screenshots and the F11 full-screen switch, driven with xdotool in Xvfb."""
# e2e: also under ASan
import os
import re

import harness


def start_game(h, width, height):
    run = h.prepare_run(settings={"client": {"xres": str(width), "yres": str(height)}})
    game = h.start("korvane", cwd=run)
    game.wait_for("Version: ", timeout=30)
    window = h.find_window()
    return run, game, window


def test_f5_writes_a_screenshot_of_the_window_size(h):
    run, game, window = start_game(h, 640, 480)
    # Press F5 once the menu is drawn; its background drifts slowly, hence the tolerance.
    h.wait_for_stable_screen(window, tolerance=12)
    h.key("F5")
    line = game.wait_for(r"Saved screenshot as screenshots/\d+\.png$", regex=True)
    name = re.search(r"screenshots/\d+\.png", line).group(0)
    path = os.path.join(run, name)
    harness.wait_until(lambda: os.path.exists(path), 10, message="%s not written" % name)
    image = harness.png_read(path)
    harness.check_equal((image.width, image.height, image.channels), (640, 480, 4), "PNG shape")
    harness.check(all(a == 255 for a in image.data[3::4]), "every pixel opaque")
    # The file shows what the screen shows, row for row.
    screen = h.screenshot(window)
    harness.check_equal((screen.width, screen.height), (640, 480), "window on screen")
    # Row for row, allowing for what moves between the two captures: the server browser's
    # background drifts a few pixels a second. A row matches when its pixels differ by little
    # on average; an image upside down or of another screen differs by much more.
    saved = image.rgb()

    def row_matches(y):
        a = saved.data[y * 640 * 3:(y + 1) * 640 * 3]
        b = screen.data[y * 640 * 3:(y + 1) * 640 * 3]
        return sum(abs(p - q) for p, q in zip(a, b)) / len(a) < 12

    same = sum(1 for y in range(0, 480, 4) if row_matches(y))
    if same < 0.95 * 120:
        h.save_debug(screen, "screen")
        raise harness.TestFailure("screenshot differs from the screen in %d of 120 rows (saved in %s)"
                                  % (120 - same, h.temp))
    harness.check(not any("Major error" in l for l in game.lines()), "no GLFW error")
    harness.check_equal(game.stop(timeout=15), 0, "exit status")


def test_f5_says_so_when_the_screenshot_cannot_be_written(h):
    run, game, window = start_game(h, 320, 240)
    # A file where the screenshots folder should be: nothing can be written into it.
    os.rmdir(os.path.join(run, "screenshots"))
    with open(os.path.join(run, "screenshots"), "w") as f:
        f.write("not a folder")
    h.wait_for_stable_screen(window, tolerance=12)
    h.key("F5")
    game.wait_for(r"Could not save screenshot as screenshots/\d+\.png$", regex=True)
    harness.check(not any("Saved screenshot" in l for l in game.lines()), "no claim that it was saved")
    harness.check(game.running(), "the client keeps running")
    harness.check_equal(game.stop(timeout=15), 0, "exit status")


def test_f5_of_the_world_is_the_screen_top_row_first(h):
    # A map typed into the server browser opens the offline view; F1 shows it from above,
    # a picture with no symmetry between its top and bottom rows.
    run, game, window = start_game(h, 320, 240)
    h.type_text("maps/default.vxl")
    h.key("Return", window=window)
    game.wait_for("Viewing map maps/default.vxl offline")
    h.key("F1", window=window)
    screen = h.wait_for_stable_screen(window)
    h.key("F5")
    line = game.wait_for(r"Saved screenshot as screenshots/\d+\.png$", regex=True)
    path = os.path.join(run, re.search(r"screenshots/\d+\.png", line).group(0))
    harness.wait_until(lambda: os.path.exists(path), 10, message="screenshot not written")
    saved = harness.png_read(path)
    harness.check_equal((saved.width, saved.height), (320, 240), "PNG size")
    harness.check(all(a == 255 for a in saved.data[3::4]), "every pixel opaque")
    saved = saved.rgb()
    after = h.screenshot(window)
    stride = 320 * 3

    def rows_equal(a, b, flip):
        return sum(1 for y in range(240)
                   if a.data[y * stride:(y + 1) * stride] ==
                   b.data[((239 - y) if flip else y) * stride:((239 - y) if flip else y) * stride + stride])

    same = max(rows_equal(saved, screen, False), rows_equal(saved, after, False))
    flipped = rows_equal(saved, after, True)
    if same < 228:
        h.save_debug(after, "screen")
        raise harness.TestFailure("the file matches the screen in %d of 240 rows, upside down in %d"
                                  % (same, flipped))
    harness.check(flipped < 120, "the picture is symmetric: the test cannot see the row order")
    harness.check_equal(game.stop(timeout=15), 0, "exit status")


def test_f11_switches_to_full_screen_and_back_to_800_by_600(h):
    run, game, window = start_game(h, 640, 480)
    harness.check_equal(h.window_geometry(window)[2:], (640, 480), "starting size")
    h.key("F11")
    harness.wait_until(lambda: h.window_geometry(window) == (0, 0, 1024, 768), 10,
                       message="full screen on a monitor with refresh rate 0")
    h.key("F11")
    expected = ((1024 - 800) // 2, (768 - 600) // 2, 800, 600)
    harness.wait_until(lambda: h.window_geometry(window) == expected, 10,
                       message="back to an 800 x 600 window, centred")
    # F5 now saves the new size: the resize handler updated the settings.
    h.key("F5")
    line = game.wait_for(r"Saved screenshot as screenshots/\d+\.png$", regex=True)
    path = os.path.join(run, re.search(r"screenshots/\d+\.png", line).group(0))
    harness.wait_until(lambda: os.path.exists(path), 10, message="screenshot not written")
    image = harness.png_read(path)
    harness.check_equal((image.width, image.height), (800, 600), "screenshot after the switch")
    harness.check(not any("Major error" in l for l in game.lines()),
                  "GLFW errors: %s" % [l for l in game.lines() if "Major error" in l])
    harness.check_equal(game.stop(timeout=15), 0, "exit status")


if __name__ == "__main__":
    harness.main(test_f5_writes_a_screenshot_of_the_window_size,
                 test_f5_says_so_when_the_screenshot_cannot_be_written,
                 test_f5_of_the_world_is_the_screen_top_row_first,
                 test_f11_switches_to_full_screen_and_back_to_800_by_600)
