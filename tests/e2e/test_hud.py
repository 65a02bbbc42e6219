"""test_hud.py - the in-game screen end to end: the client joins our local server, shows the
loading screen with its bar, the team menu and the weapon menu, sends its join request,
spawns, walks, switches tools with the number keys and the wheel, and opens and closes the
exit confirmation with the cursor following.

Reference pictures (tests/e2e/reference/hud_*.png, 80 x 60) are compared with a tolerance;
KORVANE_E2E_UPDATE_REFERENCE=1 writes them anew from this run.
"""

import os

import harness
from harness import check, wait_until

from hud_pictures import *  # noqa: F401,F403


def test_join_spawn_tools_and_exit(h):
    run, server, game, window = start_game(h)

    # Team menu: three red lines near the top, over the map seen from above.
    team = wait_screen(h, window, lambda im: min(menu_text_counts(im)) > 20, "team menu texts")
    team = wait_settled(h, window)
    h.save_debug(team, "team_menu")
    team_counts = menu_text_counts(team)
    compare_reference(h, team, "hud_team_menu")

    # Weapon menu after choosing the first team: again three red lines.
    h.key("1", window=window)
    weapon = wait_screen(h, window, lambda im: menu_text_counts(im) != team_counts and min(menu_text_counts(im)) > 20,
                         "weapon menu texts")
    h.save_debug(weapon, "weapon_menu")

    # The weapon choice sends the join request; the server creates the player.
    h.key("1", window=window)
    server.wait_for("joined team 0 with weapon 0")
    # (The ammunition counter sits in the third text's band, so only the first two count.)
    spawned = wait_screen(h, window, lambda im: max(menu_text_counts(im)[:2]) < 5 and
                          count_in(im, W / 2 - 12, H / 2 - 12, 24, 24, is_white) > 4, "first-person view")
    h.save_debug(spawned, "spawned")
    # Health at the bottom, left of the centre, in white (100 > 30).
    check(count_in(spawned, W / 2 - 80, window_y(53 * S), 80, 45 * S, is_white) > 30, "health shown")

    # Walking forward changes the view of the world.
    before = h.screenshot(window)
    h.key_down("w")
    wait_screen(h, window, lambda im: cells_changed(before, im) > 40, "walking changes more than 40 cells of the view")
    h.key_up("w")

    # Number keys: the block shows the palette at the bottom right, the spade does not.
    def palette_pixels(image):
        region = image.crop(int(W - 64 * S), int(window_y(64 * S)), int(64 * S), int(64 * S)).rgb()
        return len(region.colors() & PALETTE)

    h.key("2", window=window)
    with_block = wait_screen(h, window, lambda im: palette_pixels(im) >= 24, "palette with the block")
    h.save_debug(with_block, "block")
    h.key("1", window=window)
    wait_screen(h, window, lambda im: palette_pixels(im) < 8, "no palette with the spade")

    # The wheel: from the spade towards the user the block comes next.
    h.wheel(-1)
    wait_screen(h, window, lambda im: palette_pixels(im) >= 24, "wheel selects the block")
    h.wheel(1)
    wait_screen(h, window, lambda im: palette_pixels(im) < 8, "wheel back to the spade")

    # F6 hides the whole HUD, crosshair and health included; F6 again brings it back.
    def hud_shown(image):
        return (count_in(image, W / 2 - 12, H / 2 - 12, 24, 24, is_white) > 4 and
                count_in(image, W / 2 - 80, window_y(53 * S), 80, 45 * S, is_white) > 30)

    h.key("F6", window=window)
    wait_screen(h, window, lambda im: count_in(im, W / 2 - 80, window_y(53 * S), 80, 45 * S, is_white) < 5,
                "HUD hidden")
    h.key("F6", window=window)
    wait_screen(h, window, hud_shown, "HUD back")

    # Escape shows the exit confirmation and frees the cursor; N closes it and captures it.
    check(cursor_is_captured(h, window), "cursor captured in the game")
    h.key("Escape", window=window)

    confirm = wait_screen(h, window, lambda im: exit_text(im) > 100, "exit confirmation")
    h.save_debug(confirm, "exit_confirm")
    check(cursor_is_visible(h, window), "cursor visible while the confirmation shows")
    h.key("n", window=window)
    wait_screen(h, window, lambda im: exit_text(im) < 20, "confirmation closed")
    check(cursor_is_captured(h, window), "cursor captured again after N")
    check(game.running(), "client still running")


def test_loading_screen_bar(h):
    # Once the first map is in, the server starts a second transfer of 8192 bytes and sends
    # half of it, in four chunks (a script line holds at most 4096 characters).
    chunk = ("00 " * 1024).strip()
    script = ["await ready 1", "sleep 500", "send all 12 00 20 00 00"] + ["send all 13 " + chunk] * 4
    run, server, game, window = start_game(h, script)
    server.wait_for("script: ", timeout=30)

    top = window_y(H / 4)

    def bar(image):
        left = (W - 440 * S) / 2
        yellow = count_in(image, left, top + 2, 440 * S / 2 - 4, 20 * S - 4, is_yellow)
        grey = count_in(image, left + 440 * S / 2 + 4, top + 2, 440 * S / 2 - 8, 20 * S - 4,
                        lambda p: 55 <= p[0] <= 80 and 55 <= p[1] <= 80 and 55 <= p[2] <= 80)
        return yellow, grey

    def half_bar(image):
        yellow, grey = bar(image)
        return yellow > 500 and grey > 500

    image = wait_screen(h, window, half_bar, "loading bar half full")
    h.save_debug(image, "loading")
    # The credit line in yellow at the bottom left.
    check(count_in(image, 0, H - 10 * S, W / 2, 10 * S, is_yellow) > 10, "credit line shown")
    compare_reference(h, image, "hud_loading")


def test_death_camera_countdown(h):
    # The server announces the local player's death with a respawn delay of 3 seconds.
    script = ["await joined 1", "sleep 1000", "send all 10 00 00 00 03"]
    run, server, game, window = start_game(h, script)
    choose_first_team_and_weapon(h, window)
    server.wait_for("joined team 0")

    def countdown(image):
        return count_in(image, W / 2 - 150 * S, window_y(53 * S), 300 * S, 53 * S, is_red)

    def click_line(image):
        return count_in(image, W / 2 - 120 * S, 0, 240 * S, 18 * S, is_yellow)

    dead = wait_screen(h, window, lambda im: countdown(im) > 100 and click_line(im) > 20, "death camera texts")
    h.save_debug(dead, "dead")
    # No respawn from this server: once the delay is over the countdown goes.
    gone = wait_screen(h, window, lambda im: countdown(im) < 10, "countdown over", timeout=8)
    check(click_line(gone) > 20, "the hint to switch players stays")


if __name__ == "__main__":
    harness.main(test_loading_screen_bar, test_join_spawn_tools_and_exit, test_death_camera_countdown)
