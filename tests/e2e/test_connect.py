"""test_connect.py - joining a server that does not answer, from the server browser's address
field: the window goes on drawing the loading screen with its "Connecting to ..." line while
the client waits for an answer, Escape gives up at once and the browser returns; left alone,
both protocol versions' waits run out with "No response" on the screen and the browser
returns, the client still running.
"""

import socket

import harness
from harness import check

from hud_pictures import W, H, S, count_in, is_red, is_white, wait_screen, window_y


def connecting_line(image):
    """White pixels of the "Connecting to ..." line, 100 s above the bottom, 20 s high."""
    return count_in(image, W / 2 - 200 * S, window_y(100 * S), 400 * S, 20 * S, is_white)


def test_an_unanswered_join_keeps_the_window_alive(h):
    # A port held bound for the whole test that never answers.
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    silent.bind(("127.0.0.1", 0))
    port = silent.getsockname()[1]
    try:
        run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H)}})
        game = h.start("korvane", cwd=run)
        game.wait_for("Game started!")
        window = h.find_window()
        browser = h.wait_for_stable_screen(window, tolerance=4.0)
        check(connecting_line(browser) < 20, "no connecting line on the browser")

        # Typed address, Return: the connecting screen is drawn while the client waits.
        h.type_text("brv://127.0.0.1:%d" % port)
        h.key("Return", window=window)
        game.wait_for("Connecting to 127.0.0.1 at port %d" % port)
        shown = wait_screen(h, window, lambda im: connecting_line(im) > 60, "the connecting line")
        h.save_debug(shown, "connecting")
        # Escape is heard while the attempt is under way: it is given up, the browser is back.
        h.key("Escape", window=window)
        game.wait_for("gave up connecting to 127.0.0.1 at port %d" % port)
        back = wait_screen(h, window, lambda im: connecting_line(im) < 20, "the browser again")
        h.save_debug(back, "given_up")
        check(not any("no response from" in l for l in game.lines()), "given up before any wait ran out")

        # Again, left alone: protocol 3's wait and then 4's run out, frames drawn all along.
        h.type_text("brv://127.0.0.1:%d" % port)
        h.key("Return", window=window)
        game.wait_for("Connecting to 127.0.0.1 at port %d" % port)
        game.wait_for("no response from 127.0.0.1 at port %d with protocol 3" % port, timeout=30)
        # The notice in red across the middle, over the connecting screen of the second try.
        notice = wait_screen(h, window, lambda im: connecting_line(im) > 60 and
                             count_in(im, W / 2 - 150 * S, window_y(H / 2), 300 * S, 40 * S, is_red) > 100,
                             "No response on the connecting screen")
        h.save_debug(notice, "no_response")
        game.wait_for("no response from 127.0.0.1 at port %d with protocol 4" % port, timeout=30)
        wait_screen(h, window, lambda im: connecting_line(im) < 20, "the browser after both waits")
        check(game.running(), "still running")
        check(not any("Connection to" in l for l in game.lines()), "no success line")
        harness.check_equal(game.stop(timeout=15), 0, "exit status")
    finally:
        silent.close()


if __name__ == "__main__":
    harness.main(test_an_unanswered_join_keeps_the_window_alive)
