"""Demos end to end: the client records a game against our server with bots, twenty seconds of
it and a team-mate set down in front of the player (two of them, side by side; seen as what changed in the view); then the demo plays back (at speed 8, from
the command line) to its end, which is where the live game was when the player took its
picture and quit. The playback shows what the live view showed: the same player in front, the
same ground. Also: a file that is not a demo, typed into the server browser's address field,
is refused with its reason."""
import os
import re
import signal
import struct
import zlib

import Xlib.error
from Xlib import X

import harness

SETTINGS = {"client": {"xres": "400", "yres": "300", "show_news": "0"}}
BOT = re.compile(r"bots: Bot \d+ plays in slot (\d+) for team (\d) with weapon (\d)")


def surface_depth(vxl, x, y):
    """Depth (0 the top layer) of the highest solid cell of a column of a VXL map."""
    pos = 0
    for _ in range(y * 512 + x):
        while True:
            words, top, bottom = vxl[pos], vxl[pos + 1], vxl[pos + 2]
            if words == 0:
                pos += 4 * (bottom - top + 2)
                break
            pos += 4 * words
    return vxl[pos + 1]


def placed(x, y, depth):
    return "%.1f %.1f %.1f" % (x + 0.5, y + 0.5, depth - 2.4)


def varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def demo_length_ms(path):
    """The time of the last record in the demo's whole blocks (the file as it stands, read as
    the format lays it out: header, then blocks of a length, a CRC-32 and records)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:8] != b"KVDEMO\r\n":
        return 0
    pos = 12 + struct.unpack_from("<H", data, 10)[0] + 4
    last = 0
    while pos + 8 <= len(data):
        length, crc = struct.unpack_from("<II", data, pos)
        records = data[pos + 8:pos + 8 + length]
        if len(records) < length or zlib.crc32(records) != crc:
            break
        at = 0
        while at < length:
            last, at = varint(records, at)
            size, at = varint(records, at + 1)
            at += size
        pos += 8 + length
    return last


def view(image):
    """The view between the HUD's top and bottom lines, left of the minimap."""
    return image.crop(0, image.height // 6, image.width * 4 // 5, image.height * 2 // 3).rgb()


def changed(image, reference):
    """What stands in the view that the reference picture of the same place has not: the count
    of the pixels that differ clearly from it, and their centre."""
    a, b = view(image), view(reference)
    points = [(x, y) for y in range(a.height) for x in range(a.width)
              if sum(abs(p - q) for p, q in zip(a.pixel(x, y), b.pixel(x, y))) > 60]
    if not points:
        return 0, None
    return len(points), (sum(x for x, _ in points) / len(points), sum(y for _, y in points) / len(points))


def last_view_before_exit(h, process, window, latest):
    """Asks the process to quit (SIGTERM, as a user's Ctrl+C) and keeps capturing its window
    until it is no longer shown: the last picture taken while it still was (latest, taken
    just before, when the window goes at once)."""
    target = h.xlib().create_resource_object("window", int(window, 0))

    def shown():
        try:
            return target.get_attributes().map_state == X.IsViewable
        except Xlib.error.XError:
            return False

    os.killpg(process.pid, signal.SIGTERM)
    last = latest
    while True:
        try:
            shot = h.screenshot(window)
        except harness.TestFailure:
            break
        # The window was still shown after the capture (the X server answers in order): the
        # capture holds a frame the client drew.
        if not shown():
            break
        last = shot
    harness.check(process.wait_exit(20) == 0, "the client ends normally on SIGTERM")
    return last


def test_a_recorded_game_plays_back_to_the_same_view(h):
    run = h.prepare_run(settings=SETTINGS)
    script = os.path.join(h.temp, "script.txt")
    open(script, "w").close()
    server, port = h.start_server(["--map", os.path.join(run, "maps", "default.vxl"), "--bots", "4",
                                   "--script", script], cwd=run)
    joined = [BOT.search(server.wait_for(BOT.pattern, regex=True, timeout=30)).groups() for _ in range(4)]

    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    line = client.wait_for("recording demo demos/", timeout=30)
    demo = os.path.join(run, line.split("recording demo ", 1)[1].strip())
    harness.check(re.search(r"demos/\d{4}-\d\d-\d\d-\d{6}-[A-Za-z0-9_-]+\.kvd$", demo), "demo named by date, time and map")
    window = h.find_window()
    h.key("1")  # the first team
    h.key("1")  # the rifle
    line = server.wait_for(r"slot (\d+): DEV_CLIENT joined team 0", regex=True, timeout=30)
    me = int(re.search(r"slot (\d+)", line).group(1))
    client.wait_for("joined the game as player %d" % me, timeout=30)
    with open(os.path.join(run, "maps", "default.vxl"), "rb") as f:
        vxl = f.read()
    px, py = 70, 254
    mates = [slot for slot, team, _ in joined if team == "0"]
    with open(script, "a") as f:
        # Everyone else far off: only the team-mate set down later is in view.
        for slot, team, _ in joined:
            f.write("place %s %s\n" % (slot, placed(300 + 100 * int(team), 100 + 8 * int(slot),
                                                      surface_depth(vxl, 300 + 100 * int(team), 100 + 8 * int(slot)))))
        f.write("place %d %s\n" % (me, placed(px, py, surface_depth(vxl, px, py))))
    server.wait_for("script: place %d" % me, timeout=20)
    # Twenty seconds of the game in the demo's flushed blocks.
    harness.wait_until(lambda: demo_length_ms(demo) >= 20000, timeout=60, interval=0.5,
                       message="twenty seconds recorded")
    empty = h.wait_for_stable_screen(window, tolerance=40)
    h.save_debug(empty, "live_before")
    # Both team-mates, side by side, seven blocks ahead: one may have just been killed far
    # off.
    with open(script, "a") as f:
        for i, mate in enumerate(mates):
            f.write("place %s %s\n" % (mate, placed(px + 7, py - 2 + 4 * i, surface_depth(vxl, px + 7, py - 2 + 4 * i))))
    for mate in mates:
        server.wait_for("script: place %s" % mate, timeout=20)
    shots = [empty]

    def mate_shown():
        shots.append(h.screenshot(window))
        # Whole bodies a few blocks ahead (one of them is some 2000 pixels), not the first
        # frame that shows a part of them.
        return changed(shots[-1], empty)[0] > 1000

    try:
        harness.wait_until(mate_shown, timeout=15, interval=0.05, message="a team-mate shows in front")
    except harness.TestFailure:
        h.save_debug(shots[-1], "live_without_mates")
        raise
    h.save_debug(shots[-1], "live_first")
    # The demo ends where the client quits, and the bots walk on after the picture above
    # (a second and more on a busy machine): the view to play back to is the last one the
    # client showed before it quit.
    live = last_view_before_exit(h, client, window, shots[-1])
    h.save_debug(live, "live")
    client_log = client.stdout_text() + client.stderr_text()
    harness.check("demo %s closed" % os.path.relpath(demo, run) in client_log, "the demo is closed whole at the end")
    length = demo_length_ms(demo)
    harness.check(length >= 20000, "the demo holds at least 20 s (%d ms)" % length)

    player = h.start("korvane", ["--demo", os.path.relpath(demo, run)], cwd=run)
    player.wait_for("playing demo", timeout=30)
    window = h.find_window()
    for _ in range(3):
        h.key("Up")  # 1x -> 2x -> 4x -> 8x
    end = player.wait_for(r"demo \S+ (ended|stopped) at", regex=True, timeout=60)
    harness.check(" ended at " in end, "the demo plays to its end: %s" % end)
    played = h.wait_for_stable_screen(window, tolerance=40)
    h.save_debug(played, "played")
    # The same player in view at the same place, and as large (it walks a step or two
    # between the picture and the quit that ends the demo).
    (live_count, live_at), (played_count, played_at) = changed(live, empty), changed(played, empty)
    harness.check(played_count > live_count / 2 and played_count < live_count * 2,
                  "the team-mate as large in the playback (%d pixels, %d live)" % (played_count, live_count))
    harness.check(abs(played_at[0] - live_at[0]) < 30 and abs(played_at[1] - live_at[1]) < 30,
                  "the team-mate at the same place (%s, %s live)" % (played_at, live_at))
    # Back 10 s: the game again from the start, without drawing, to 10 s before the end; the
    # view changes (the team-mates were not there then).
    h.key("space")
    player.wait_for("demo paused at", timeout=10)
    h.key("Left")
    player.wait_for("after a seek back, replayed from the start", timeout=10)
    earlier = h.wait_for_stable_screen(window, tolerance=40)
    h.save_debug(earlier, "ten_seconds_before")
    harness.check(changed(earlier, empty)[0] < live_count / 2, "ten seconds before, the team-mates are not in front")
    for key, name in (("F2", "overview"), ("F3", "free flight"), ("F4", "follow"), ("F1", "the recording player's view")):
        h.key(key)
        player.wait_for("demo camera: %s" % name, timeout=10)
    # Escape leaves to the server browser; the demo's name typed in its address field plays
    # it again, and a file of another format is refused with its reason.
    h.key("Escape")
    player.wait_for("left at", timeout=10)
    h.type_text(os.path.relpath(demo, run))
    h.key("Return")
    player.wait_for("playing demo %s" % os.path.relpath(demo, run), timeout=10)
    h.key("Escape")
    player.wait_for("left at", timeout=10)
    other = os.path.join(run, "notes.kvd")
    with open(other, "w") as f:
        f.write("not a demo at all")
    h.type_text("notes.kvd")
    h.key("Return")
    player.wait_for("notes.kvd cannot be played: not a Korvane demo", timeout=10)
    harness.check(player.running(), "the client keeps running")


def test_the_servers_own_demo_plays_in_the_client(h):
    """korvane_server --record writes a demo without any client; the client plays it from its
    first map to its end, from a spectator's free flight, with the server's bots in it."""
    run = h.prepare_run(settings=SETTINGS)
    demo = os.path.join(run, "demos", "server.kvd")
    server, port = h.start_server(["--map", os.path.join(run, "maps", "default.vxl"), "--bots", "4",
                                   "--record", demo], cwd=run)
    for _ in range(4):
        server.wait_for(BOT.pattern, regex=True, timeout=30)
    harness.wait_until(lambda: os.path.exists(demo) and demo_length_ms(demo) >= 3000, timeout=30, interval=0.2,
                       message="three seconds recorded by the server")
    server.stop()
    harness.check("demo %s closed" % demo in server.stdout_text() + server.stderr_text(), "the server closes its demo")
    player = h.start("korvane", ["--demo", demo], cwd=run)
    player.wait_for("playing demo", timeout=30)
    for _ in range(4):
        player.wait_for("Bot ", timeout=10)
    player.wait_for("demo camera: free flight", timeout=10)
    end = player.wait_for(r"demo \S+ (ended|stopped) at", regex=True, timeout=60)
    harness.check(" ended at " in end, "the server's demo plays to its end: %s" % end)
    h.save_debug(h.wait_for_stable_screen(h.find_window(), tolerance=40), "server_demo_end")


def test_a_killed_client_leaves_a_demo_that_plays_to_its_last_second(h):
    """SIGKILL while recording: the demo keeps every block flushed before (one a second) and
    plays up to there."""
    run = h.prepare_run(settings=SETTINGS)
    server, port = h.start_server(["--map", os.path.join(run, "maps", "default.vxl"), "--bots", "2"], cwd=run)
    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    line = client.wait_for("recording demo demos/", timeout=30)
    demo = os.path.join(run, line.split("recording demo ", 1)[1].strip())
    harness.wait_until(lambda: demo_length_ms(demo) >= 3000, timeout=30, interval=0.2, message="three seconds flushed")
    os.killpg(client.pid, signal.SIGKILL)
    client.wait_exit(10)
    flushed = demo_length_ms(demo)
    player = h.start("korvane", ["--demo", os.path.relpath(demo, run)], cwd=run)
    player.wait_for("playing demo", timeout=30)
    h.find_window()
    for _ in range(3):
        h.key("Up")
    end = player.wait_for(r"demo \S+ (ended|stopped) at (\d+):(\d\d)", regex=True, timeout=60)
    minutes, seconds = re.search(r"(ended|stopped) at (\d+):(\d\d)", end).groups()[1:]
    harness.check(int(minutes) * 60 + int(seconds) == flushed // 1000,
                  "the demo plays to its last flushed record (%s, %d ms flushed)" % (end, flushed))


if __name__ == "__main__":
    harness.main(test_a_recorded_game_plays_back_to_the_same_view, test_the_servers_own_demo_plays_in_the_client,
                 test_a_killed_client_leaves_a_demo_that_plays_to_its_last_second)
