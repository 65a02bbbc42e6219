"""test_hud_offline.py - the screens without a server: a map file typed into the server
browser opens the offline view, whose extra keys switch the camera; the exit confirmation
frees the cursor and closing it captures the cursor again."""

import time

import harness
from harness import check, wait_until
from hud_pictures import *  # noqa: F401,F403


def test_offline_view_keys_and_cursor(h):
    """A map file typed into the server browser opens the offline view; F1 and F2 switch the
    camera there; Escape frees the cursor and N captures it again, as does a second Escape."""
    run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H)}})
    game = h.start("korvane", cwd=run)
    game.wait_for("Game started!")
    window = h.find_window()
    check(not cursor_is_captured(h, window), "the server browser shows the cursor")

    # The tab links: "Settings" from the server list, then "Server list" from the settings.
    # The titles are told apart by their yellow pixels ("Settings" is the shorter word).
    def title_pixels():
        image = h.screenshot(window)
        return count_in(image, menu_x0(), H - 535 * S, 300 * S, 30 * S, is_yellow)

    browser_title = title_pixels()
    check(browser_title > 200, "the server list's title")
    click_at(h, window, menu_x0() + 250 * S, 87 * S)
    wait_until(lambda: title_pixels() < 0.85 * browser_title, timeout=5,
               message="the Settings tab opens the settings screen")
    click_at(h, window, menu_x0() + 320 * S, 87 * S)
    wait_until(lambda: abs(title_pixels() - browser_title) < 0.05 * browser_title, timeout=5,
               message="the Server list tab opens the server list")
    h.type_text("maps/default.vxl")
    h.key("Return", window=window)
    game.wait_for("Viewing map maps/default.vxl offline")
    time.sleep(1.0)
    check(cursor_is_captured(h, window), "the game captures the cursor")

    first = downscale(h.screenshot(window), REFERENCE_SCALE)
    h.key("F1", window=window)
    time.sleep(1.0)
    overview = h.screenshot(window)
    h.save_debug(overview, "overview")
    compare_reference(h, overview, "hud_offline_overview")
    small = downscale(overview, REFERENCE_SCALE)
    differ = sum(1 for y in range(small.height) for x in range(small.width)
                 if sum(abs(a - b) for a, b in zip(first.pixel(x, y), small.pixel(x, y))) > 30)
    check(differ > small.width * small.height // 3, "F1 shows the map from above (%d cells differ)" % differ)
    h.key("F2", window=window)
    time.sleep(1.0)

    for closing in ("n", "Escape"):
        h.key("Escape", window=window)
        time.sleep(0.3)
        check(not cursor_is_captured(h, window), "Escape frees the cursor")
        h.key(closing, window=window)
        time.sleep(0.3)
        check(cursor_is_captured(h, window), "%s captures the cursor again" % closing)
    check(game.running(), "client still running")



if __name__ == "__main__":
    harness.main(test_offline_view_keys_and_cursor)
