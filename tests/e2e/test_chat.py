"""test_chat.py - chat, the kill feed, the scoreboard and the map views end to end: the client
joins our server with two windowless players (one on each team), sends a global line typed
after T and a team line typed after Y, completes a player's name with Tab, shows a kill the
server announces in its kill feed, lists all three players on the scoreboard with their
scores, and shows its team mate on the minimap move against the own marker as it walks.
"""

import os
import re

import harness
from harness import check, check_equal, wait_until

from hud_pictures import *  # noqa: F401,F403


def team_blue(p):
    # The first team's colour this test gives our server, (44, 117, 255).
    return abs(p[0] - 44) < 40 and abs(p[1] - 117) < 40 and p[2] > 200


def is_cyan(p):
    return p[0] < 90 and p[1] > 190 and p[2] > 190


def centroid(image, x, y, w, h, predicate):
    crop = image.crop(int(x), int(y), int(w), int(h))
    xs, ys = [], []
    for j in range(crop.height):
        for i in range(crop.width):
            if predicate(crop.pixel(i, j)):
                xs.append(i)
                ys.append(j)
    if not xs:
        return None
    return (x + sum(xs) / len(xs), y + sum(ys) / len(ys), len(xs))


# The minimap: 128 s square whose top-left corner is at (w - 143 s, 585 s) in the 2D pass.
MINI_X, MINI_Y, MINI_SIDE = W - 143 * S, window_y(585 * S), 128 * S


def test_chat_kill_feed_scoreboard_and_minimap(h):
    run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H), "name": "Tester"}})
    script = os.path.join(h.temp, "server_script.txt")
    open(script, "w").close()
    # The client says six lines and commands below within a second or so, more than the
    # server's default burst of five, which would hold the sixth back with "slow down".
    config = os.path.join(h.temp, "server.ini")
    with open(config, "w") as f:
        f.write("chat_burst = 10\n")
    server, port = h.start_server(["--config", config, "--script", script, "--color1", "2C75FF",
                                   "--color2", "44D62C"])
    game = h.start("korvane", args=["-brv://127.0.0.1:%d" % port], cwd=run)
    game.wait_for("Connection to", timeout=30)
    window = h.find_window()

    choose_first_team_and_weapon(h, window)
    line = server.wait_for("Tester joined team 0")
    tester = int(re.search(r"slot (\d+):", line).group(1))

    def bot(name, team, *extra):
        args = ["--port", str(port), "--name", name, "--team", str(team), "--stay", "60"] + list(extra)
        process = h.start("korvane_bot", args, cwd=run)
        slot = int(process.wait_for("state: slot").split()[-1])
        process.wait_for("joined")
        return process, slot

    alice, alice_slot = bot("Alice", 0)
    bruno, bruno_slot = bot("Bruno", 1)

    def script_line(text):
        with open(script, "a") as f:
            f.write(text + "\n")
        server.wait_for("script: " + text)

    # Alice stands 20 columns east of the client's player.
    tester_x, tester_z = 100.5, 256.5
    script_line("place %d %.1f %.1f 35.6" % (tester, tester_x, tester_z))
    script_line("place %d %.1f %.1f 35.6" % (alice_slot, tester_x + 20, tester_z))

    # The open chat line: its label ("Global:" or "Team:") and below it the text typed so
    # far, drawn in white over the ground. (The strokes of the small face are thin: blended
    # with the green, they still have more blue than the ground ever has.)
    def light(p):
        return min(p) > 170

    def chat_label(image):
        return count_in(image, 11 * S, window_y(0.15 * H + 20 * S), 60 * S, 8 * S, lambda p: p[2] > 100)

    def chat_input(image):
        return image.crop(int(11 * S), int(window_y(0.15 * H + 10 * S)), int(300 * S), int(8 * S)).data

    def say(opening, text, tab=False):
        """Opens the chat line with the key opening once the last one has closed, types text
        once it shows, completes with Tab and sends once the typing shows on the line."""
        wait_screen(h, window, lambda im: chat_label(im) < 5, "the chat line closed")
        h.key(opening, window=window)
        opened = wait_screen(h, window, lambda im: chat_label(im) > 20, "the chat line opened by %s" % opening)
        h.type_text(text)
        if tab:
            h.key("Tab", window=window)
        wait_screen(h, window, lambda im: chat_input(im) != chat_input(opened), "%r on the chat line" % text)
        h.key("Return", window=window)

    # A global line reaches the server and both other players.
    say("t", "hello everyone")
    server.wait_for("chat from slot %d (Tester): hello everyone" % tester)
    alice.wait_for("chat 0 %d: hello everyone" % tester)
    bruno.wait_for("chat 0 %d: hello everyone" % tester)
    # A team line reaches the team mate only: Bruno gets the next global line but not it.
    say("y", "team only")
    server.wait_for("chat from slot %d (Tester): team only" % tester)
    alice.wait_for("chat 1 %d: team only" % tester)
    say("t", "after the team line")
    bruno.wait_for("chat 0 %d: after the team line" % tester)
    check(not any("team only" in l for l in bruno.lines()), "the team line stayed within the team")
    # Tab completes the other player's name.
    say("t", "hi Al", tab=True)
    server.wait_for("chat from slot %d (Tester): hi Alice" % tester)
    bruno.wait_for("chat 0 %d: hi Alice" % tester)
    # Commands are chat lines the server answers: "/" opens the line with the slash typed,
    # Tab completes the command, the server's answer comes back as a system line.
    say("slash", "hel", tab=True)
    server.wait_for("chat from slot %d (Tester): /help" % tester)
    game.wait_for("Commands: /help")
    say("t", "/nonsense")
    game.wait_for("Unknown command")

    # The own lines come back from the server into the chat box at the bottom left, newest
    # first (after the two red answers to the commands): three white lines and the team line
    # in the team's colour above the two red join lines.
    # (The thin strokes of the small face blend with the ground behind them.)
    def bluish(p):
        return p[2] > p[1] + 10 and p[2] > 120

    def chat_rows(image):
        kinds = [is_red, is_red, light, light, bluish, light]
        return [count_in(image, 11 * S, window_y(0.15 * H - 10 * S * i), 200 * S, 8 * S, kind)
                for i, kind in enumerate(kinds)]

    chat_box = wait_screen(h, window, lambda im: min(chat_rows(im)) > 8, "chat lines in the chat box")
    check(count_in(chat_box, 11 * S, window_y(0.15 * H - 10 * S * 4), 200 * S, 8 * S, light) < 3,
          "the team line is not white")
    h.save_debug(chat_box, "chat_box")

    # The minimap: the team mate 20 columns east of the own cyan marker in the middle.
    # Walking moves the team mate's marker against the own one. (The first team's intel and
    # base, further down, share the team mate's colour: the search stays near the marker.)
    def own_marker(image):
        return centroid(image, MINI_X, MINI_Y, MINI_SIDE, MINI_SIDE, is_cyan)

    def mate_marker(image, x, y, reach=12):
        return centroid(image, x - reach, y - reach, 2 * reach, 2 * reach, team_blue)

    centre = (MINI_X + 64 * S, MINI_Y + 64 * S)
    before = wait_screen(h, window, lambda im: own_marker(im) and mate_marker(im, centre[0] + 20 * S, centre[1]),
                         "both markers on the minimap")
    h.save_debug(before, "minimap_before")
    own = own_marker(before)
    mate = mate_marker(before, centre[0] + 20 * S, centre[1])
    check(abs(own[0] - centre[0]) < 3 and abs(own[1] - centre[1]) < 3,
          "the own marker sits in the minimap's middle (%r)" % (own,))
    check(abs(mate[0] - own[0] - 20 * S) < 4 and abs(mate[1] - own[1]) < 4,
          "the team mate 20 columns east (%r against %r)" % (mate, own))
    def mate_moved(image, distance):
        m = mate_marker(image, mate[0], mate[1], reach=14)
        return m is not None and ((m[0] - mate[0]) ** 2 + (m[1] - mate[1]) ** 2) ** 0.5 > distance

    h.key_down("w")
    wait_screen(h, window, lambda im: mate_moved(im, 5), "the team mate's marker moves as the player walks")
    h.key_up("w")
    after = wait_settled(h, window)
    h.save_debug(after, "minimap_after")
    own_after = own_marker(after)
    mate_after = mate_marker(after, mate[0], mate[1], reach=14)
    check(mate_after is not None and abs(mate_after[2] - mate[2]) < mate[2] / 2, "the team mate still on the minimap")
    moved = ((mate_after[0] - mate[0]) ** 2 + (mate_after[1] - mate[1]) ** 2) ** 0.5
    check(moved > 3, "the team mate's marker moved by %.1f pixels as the player walked" % moved)
    check(abs(own_after[0] - own[0]) < 2 and abs(own_after[1] - own[1]) < 2, "the own marker stays in the middle")

    # M: the full map instead, with the own marker where the player stands (it walked a few
    # columns from where Alice was sent); M again brings the minimap back.
    x0, top = (W - 513 * S) / 2, window_y(556.5 * S)
    h.key("m", window=window)
    full = wait_screen(h, window, lambda im: not own_marker(im) and
                       centroid(im, x0, top, 512 * S, 512 * S, is_cyan), "the full map")
    h.save_debug(full, "full_map")
    marker = centroid(full, x0, top, 512 * S, 512 * S, is_cyan)
    check(abs(marker[0] - (x0 + tester_x * S)) < 16 * S and abs(marker[1] - (top + tester_z * S)) < 16 * S,
          "the own marker at (%.0f, %.0f) on the full map (%r)" % (tester_x, tester_z, marker))
    h.key("m", window=window)
    wait_screen(h, window, own_marker, "the minimap again")

    # The scoreboard while Tab is held: two rows under the first team, one under the second.
    def rows(image, column_x, count):
        return [count_in(image, column_x - 80 * S, window_y((427 - 18 * r) * S), 160 * S, 16 * S, is_white)
                for r in range(count)]

    def score_cell(image, column_x, row):
        return image.crop(int(column_x + 44.1 * S), int(window_y((427 - 18 * row) * S)), int(30 * S), int(16 * S)).rgb()

    h.key_down("Tab")
    board = wait_screen(h, window, lambda im: min(rows(im, W / 4, 2)) > 30 and rows(im, 3 * W / 4, 1)[0] > 30,
                        "the scoreboard's rows")
    h.key_up("Tab")
    h.save_debug(board, "scoreboard")
    check(rows(board, W / 4, 3)[2] < 5 and rows(board, 3 * W / 4, 2)[1] < 5, "no more rows than players")
    first_before = score_cell(board, W / 4, 0)

    # Alice kills Bruno: a line in the first team's colour near the top left, and Alice's
    # score of 1 puts her at the top of her column.
    script_line("send all 10 %02x %02x 00 05" % (bruno_slot, alice_slot))

    def kill_line(image):
        # The team's blue over the sky (128, 232, 255): less red and green, as blue.
        return count_in(image, 11 * S, window_y(H - 22 * S), 200 * S, 10 * S,
                        lambda p: p[0] < 112 and p[1] < 212 and p[2] > 230)

    feed = wait_screen(h, window, lambda im: kill_line(im) > 20, "the kill in the kill feed")
    h.save_debug(feed, "kill_feed")
    h.key_down("Tab")
    board_after = wait_screen(h, window, lambda im: min(rows(im, W / 4, 2)) > 30 and
                              score_cell(im, W / 4, 0).data != first_before.data, "the scoreboard after the kill")
    h.key_up("Tab")
    h.save_debug(board_after, "scoreboard_after")
    check_equal(score_cell(board_after, 3 * W / 4, 0).data, score_cell(board, 3 * W / 4, 0).data,
                "the victim's score")
    check(game.running(), "client still running")


if __name__ == "__main__":
    harness.main(test_chat_kill_feed_scoreboard_and_minimap)
