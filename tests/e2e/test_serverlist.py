"""test_serverlist.py - the server browser end to end: a local HTTP server started here serves
a list naming our local game server and three addresses where nothing listens, and a version
text. The browser shows the rows sorted by players, our server's row gets a measured ping
while the others time out, a click on our row joins our server, and after leaving the game a
newer served version shows the update notice (the servers that never answered, our local
row among them, sort after the one that did). A bad address typed into the address field
says why in the notice box and stays there for correction.
"""
# e2e: also under ASan

import http.server
import json
import os
import socket
import threading

import harness
from harness import check, wait_until

from hud_pictures import W, H, S, count_in, is_white, is_yellow, menu_x0, wait_screen, window_y


def is_green(p):
    return p[1] > 160 and p[0] < 90 and p[2] < 90


class Documents(http.server.BaseHTTPRequestHandler):
    documents = {}

    def do_GET(self):
        body = self.documents.get(self.path)
        if body is None:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def row_band(i, rows):
    """The window rows (top, bottom) of table row i when rows rows fit the list area."""
    scroll = (380 - 20 * rows) * S  # a short list sits at the bottom of the area
    top = 450 * S - (i + 1) * 20 * S - scroll
    return int(window_y(top)), int(window_y(top - 16 * S)) + 1


def ping_cell(image, i, rows, predicate):
    """The pixels of row i's ping column that satisfy predicate, as (x, y) pairs."""
    top, bottom = row_band(i, rows)
    x0 = int(menu_x0() + 560 * S)
    return [(x, y) for y in range(top, bottom) for x in range(x0, min(W, x0 + int(40 * S)))
            if predicate(image.pixel(x, y))]


def is_bright(p):
    return p[0] > 70 and p[1] > 70 and p[2] > 70


def ping_text_width(image, i, rows):
    """Width of what row i's ping column shows: about three letters for "...", one for "-"."""
    points = ping_cell(image, i, rows, is_bright)
    return max(x for x, _ in points) - min(x for x, _ in points) + 1 if points else 0


def test_list_ping_join_and_version(h):
    script = os.path.join(h.temp, "server_script.txt")
    open(script, "w").close()
    server, game_port = h.start_server(["--script", script])

    # Silent servers: ports held bound for the whole test that never answer; the last stands
    # for our local server, so that the local row is silent too.
    silent = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(4)]
    for s in silent:
        s.bind(("127.0.0.1", 0))
    dead = [s.getsockname()[1] for s in silent]
    entries = [{"players_current": 12, "players_max": 16, "name": "Our test server", "map": "generated",
                "game_mode": "ctf", "identifier": "brv://127.0.0.1:%d" % game_port, "country": "GB"}]
    for n, port in zip((3, 1, 0), dead):
        entries.append({"players_current": n, "players_max": 8, "name": "Nobody home %d" % n, "map": "void",
                        "game_mode": "tc", "identifier": "brv://127.0.0.1:%d" % port, "country": "ZZ"})
    Documents.documents = {"/serverlist.json": json.dumps(entries), "/korvane/version/": "v0.1.3"}
    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Documents)
    threading.Thread(target=web.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % web.server_address[1]
    try:
        run = h.prepare_run(settings={"client": {
            "xres": str(W), "yres": str(H),
            "list_address": base + "/serverlist.json", "version_address": base + "/korvane/version/"}})
        game = h.start("korvane", args=["--local-port", str(dead[3])], cwd=run)
        game.wait_for("Server list: 4 servers, 16 players")
        game.wait_for("newest game version: v0.1.3")
        window = h.find_window()
        rows = 5  # the local row first, then by players: ours (12), 3, 1, 0

        # Our server answers its ping at once: a green "Nms" in its row; the others wait.
        shown = wait_screen(h, window, lambda im: len(ping_cell(im, 1, rows, is_green)) > 10, "our server's ping")
        h.save_debug(shown, "pinged")
        for i in (2, 3, 4):
            check(not ping_cell(shown, i, rows, is_green), "row %d has no ping" % i)
        # Headline in yellow: "16 players" and "on 5 servers", right-aligned at w/2 + 300 s.
        check(count_in(shown, W / 2, window_y(535 * S), 300 * S, 36 * S, is_yellow) > 100, "players headline")
        # A flag beside our server's name (drawn from the flag atlas, not white).
        top, bottom = row_band(1, rows)
        flag = shown.crop(int(menu_x0() + 55 * S), top + 2, int(18 * S), int(12 * S) - 2).rgb()
        check(len(flag.colors()) >= 2, "a flag is drawn in our server's row")

        # The silent servers get three tries 3 s apart and are given up after 9 s: their
        # column goes from "..." to "-".
        waiting = [ping_text_width(shown, i, rows) for i in (2, 3, 4)]
        check(min(waiting) > 8 * S, "the silent rows show that they wait: %r" % waiting)
        game.wait_for("Ping timeout, retrying (2)", timeout=15)
        game.wait_for("every ping answered or given up", timeout=15)
        # (The empty server's row is dimmed: its thin "-" may not reach the brightness looked for.)
        # The re-sort puts our server, which answered, before every silent row, the local one
        # included; the others keep their order.
        given_up = wait_screen(h, window, lambda im: all(ping_text_width(im, i, rows) < 7 * S for i in (1, 2, 3, 4)) and
                               all(ping_text_width(im, i, rows) > 0 for i in (2, 3)) and
                               len(ping_cell(im, 0, rows, is_green)) > 10, "the silent servers given up, ours first")
        h.save_debug(given_up, "timed_out")

        # A click on our row joins our server.
        top, bottom = row_band(0, rows)
        h.mouse_move(int(menu_x0() + 300 * S), (top + bottom) // 2, window=window)
        hovered = wait_screen(h, window, lambda im: count_in(im, menu_x0() + 150 * S, top, 150 * S, bottom - top,
                                                             lambda p: p[0] > 120 and p[0] == p[1] == p[2]) > 200,
                              "the row under the cursor is highlighted")
        h.save_debug(hovered, "hovered")
        h.click(1)
        game.wait_for("connected with protocol")
        server.wait_for("slot 0: connected")

        # Leaving the game returns to the browser, which asks again: now a newer version.
        Documents.documents["/korvane/version/"] = "v0.2.0"
        h.key("Escape", window=window)
        h.key("y", window=window)
        server.wait_for("slot 0: disconnected")
        game.wait_for("newest game version: v0.2.0")
        # "NEW CLIENT VERSION AVAILABLE!" in yellow over a dark box in the middle.
        notice_top = int(window_y((H - 200 * S) / 2 + 150 * S))
        banner = wait_screen(h, window, lambda im: count_in(im, W / 2 - 150 * S, notice_top, 300 * S, 22 * S,
                                                            is_yellow) > 150, "the update notice")
        h.save_debug(banner, "version_notice")
        check(count_in(banner, W / 2 - 150 * S, notice_top + 60 * S, 300 * S, 60 * S, is_white) > 100,
              "the notice's white lines")
    finally:
        web.shutdown()
        web.server_close()
        for s in silent:
            s.close()


def field_text_pixels(image):
    """White pixels of the address field's text (the typed text and its "_" cursor)."""
    return count_in(image, menu_x0(), window_y(481 * S), 368 * S, 26 * S, is_white)


def box_pixels(image):
    """Red pixels of the notice box in the middle of the screen."""
    return count_in(image, (W - 350 * S) / 2, window_y(100 * S + (H - 100 * S) / 2), 350 * S, 100 * S,
                    lambda p: p[0] > 150 and p[1] < 60 and p[2] < 60)


def test_a_bad_address_says_why_and_stays_for_correction(h):
    # The list cannot be fetched (the harness names a closed port): our local server's row
    # alone, pinged, at the port the command line names.
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("127.0.0.1", 0))
    local_port = holder.getsockname()[1]
    try:
        run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H)}})
        game = h.start("korvane", args=["--local-port", str(local_port)], cwd=run)
        game.wait_for("our local server's row alone (localhost on %d)" % local_port, timeout=30)
        window = h.find_window()
        empty = wait_screen(h, window, lambda im: field_text_pixels(im) > 0, "the address field's cursor")
        h.save_debug(empty, "empty_field")

        # No scheme: the reason in the red box, the text still in the field.
        h.type_text("hello")
        h.key("Return", window=window)
        game.wait_for("not a server address: hello (no brv:// before the host)")
        hello = wait_screen(h, window, lambda im: box_pixels(im) > 5000, "the box with the reason")
        h.save_debug(hello, "no_scheme")
        check(field_text_pixels(hello) > field_text_pixels(empty) + 40, "the typed text stays in the field")

        # A name that does not resolve: the connection fails, the browser comes back with the
        # reason in the same box and the longer text in the field.
        for _ in range(5):
            h.key("BackSpace", window=window)
        h.type_text("brv://nosuchhost.invalid")
        h.key("Return", window=window)
        game.wait_for("cannot resolve nosuchhost.invalid")
        game.wait_for("our local server's row alone", timeout=30)
        def box(image):
            return image.crop(int((W - 350 * S) / 2), int(window_y(100 * S + (H - 100 * S) / 2)), int(350 * S),
                              int(100 * S))
        unknown = wait_screen(h, window, lambda im: box_pixels(im) > 5000 and
                              harness.changed_pixels(box(im), box(hello), 60) > 50 and
                              field_text_pixels(im) > field_text_pixels(hello) + 100,
                              "another reason in the box and the longer text in the field")
        h.save_debug(unknown, "unknown_host")
        check(game.running(), "the client keeps running")
    finally:
        holder.close()


if __name__ == "__main__":
    harness.main(test_list_ping_join_and_version, test_a_bad_address_says_why_and_stays_for_correction)
