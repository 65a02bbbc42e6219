"""test_hud_offline.py - the screens without a server: a map file typed into the server
browser opens the offline view, whose extra keys switch the camera; the exit confirmation
frees the cursor and closing it captures the cursor again. After a game, the offline view
is the one a fresh client shows."""

import os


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

    # The tab links: "Settings" from the server list, then "Server list" from the settings.
    # The titles are told apart by their yellow pixels just past where "Settings" ends:
    # "Server list" is three letters longer.
    def title_tail():
        image = h.screenshot(window)
        return count_in(image, menu_x0() + 150, H - 535 * S, 40, 30 * S, is_yellow)

    wait_until(lambda: title_tail() > 30, timeout=20, message="the server list's title")
    check(cursor_is_visible(h, window), "the server browser shows the cursor")
    click_at(h, window, menu_x0() + 250 * S, 87 * S)
    wait_until(lambda: title_tail() < 5, timeout=8, message="the Settings tab opens the settings screen")
    click_at(h, window, menu_x0() + 320 * S, 87 * S)
    wait_until(lambda: title_tail() > 30, timeout=8, message="the Server list tab opens the server list")
    h.type_text("maps/default.vxl")
    h.key("Return", window=window)
    game.wait_for("Viewing map maps/default.vxl offline")
    check(cursor_is_captured(h, window), "the game captures the cursor")

    first = h.screenshot(window)
    h.key("F1", window=window)
    cells = (W // REFERENCE_SCALE) * (H // REFERENCE_SCALE)
    wait_screen(h, window, lambda im: cells_changed(first, im) > cells // 3, "F1 shows the map from above")
    overview = wait_settled(h, window)
    h.save_debug(overview, "overview")
    compare_reference(h, overview, "hud_offline_overview")
    h.key("F2", window=window)
    wait_screen(h, window, lambda im: cells_changed(overview, im) > cells // 3, "F2 back in first person")

    # Mouse look: the view tilts with the mouse (the horizon moves over the lake), but not
    # while the exit confirmation shows.
    def turned(before, image):
        return cells_changed(before, image) > cells // 10

    h.key("Escape", window=window)
    wait_screen(h, window, lambda im: exit_text(im) > 100, "exit confirmation")
    confirming = wait_settled(h, window)
    # The motion reaches the game before the key that closes the confirmation, so a view
    # turned by it would show once the confirmation is gone.
    h.mouse_move_relative(0, 200)
    h.key("n", window=window)
    wait_screen(h, window, lambda im: exit_text(im) < 20, "confirmation closed")
    still = wait_settled(h, window)
    check(not turned(confirming, still), "the view stays while the confirmation shows")
    check(cursor_is_captured(h, window), "cursor captured again")
    still = wait_settled(h, window)
    h.save_debug(still, "before_turn")
    h.mouse_move_relative(0, 200)
    wait_screen(h, window, lambda im: turned(still, im), "the mouse turns the view")

    for closing in ("n", "Escape"):
        h.key("Escape", window=window)
        wait_screen(h, window, lambda im: exit_text(im) > 100, "exit confirmation")
        check(cursor_is_visible(h, window), "Escape frees the cursor")
        h.key(closing, window=window)
        wait_screen(h, window, lambda im: exit_text(im) < 20, "confirmation closed by %s" % closing)
        check(cursor_is_captured(h, window), "%s captures the cursor again" % closing)
    check(game.running(), "client still running")



def test_offline_view_after_a_game_is_a_fresh_clients(h):
    """A game of territory control with two bots, left with Escape and Y: the map then typed
    into the server browser shows what a fresh client shows. Seen from above it matches the
    fresh client's picture (no players, tents, flags or scores of the game left), and in the
    first-person view the chat box and the kill feed are empty."""
    run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H)}})
    server, port = h.start_server(["--mode", "tc", "--bots", "2", "--map", os.path.join(run, "maps", "default.vxl")])
    game = h.start("korvane", args=["-brv://127.0.0.1:%d" % port], cwd=run)
    game.wait_for("Connection to", timeout=30)
    window = h.find_window()
    choose_first_team_and_weapon(h, window)
    game.wait_for("joined the game as player", timeout=30)
    server.wait_for("bots: 2 to play")

    def chat_red(image):
        # The chat box's lines (the server's red welcome and join lines) and the kill feed.
        return (count_in(image, 0, window_y(0.15 * H + 30 * S), W / 2, 90 * S, is_red) +
                count_in(image, 0, 0, W / 2, 80 * S, is_red))

    playing = wait_screen(h, window, lambda im: chat_red(im) > 30, "the game's chat lines")
    h.save_debug(playing, "playing")
    h.key("Escape", window=window)
    wait_screen(h, window, lambda im: exit_text(im) > 100, "exit confirmation")
    h.key("y", window=window)
    server.wait_for("disconnected")
    wait_until(lambda: count_in(h.screenshot(window), menu_x0() + 150, H - 535 * S, 40, 30 * S, is_yellow) > 30,
               timeout=20, message="the server list's title")
    h.type_text("maps/default.vxl")
    h.key("Return", window=window)
    game.wait_for("Viewing map maps/default.vxl offline")
    first_person = wait_settled(h, window)
    h.save_debug(first_person, "first_person")
    check(chat_red(first_person) == 0, "no chat or kill lines of the game left (%d red pixels)" % chat_red(first_person))
    h.key("F1", window=window)
    cells = (W // REFERENCE_SCALE) * (H // REFERENCE_SCALE)
    wait_screen(h, window, lambda im: cells_changed(first_person, im) > cells // 3, "F1 shows the map from above")
    overview = wait_settled(h, window)
    h.save_debug(overview, "overview")
    compare_reference(h, overview, "hud_offline_overview")


if __name__ == "__main__":
    harness.main(test_offline_view_keys_and_cursor, test_offline_view_after_a_game_is_a_fresh_clients)
