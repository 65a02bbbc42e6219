"""test_effects.py - falling structures and grenades end to end against our server.

The server's script builds a platform on a pillar in front of the joined player and then
digs the pillar's top away: the platform breaks off on the server's map and on the client's,
falls, comes to rest and bursts. A late-joining second client downloads the server's map;
its cached copy is read back here to check the platform's cells are gone and the stump's are
still there. Then the player throws a grenade: it flies, bounces and explodes with debris;
pictures of its flight and of the debris are kept in the test's folder.
"""

import os
import time

import harness
from harness import check, check_equal, wait_until

SETTINGS = {"client": {"xres": "480", "yres": "360", "show_news": "0"}}


def vxl_solid(data, wanted):
    """{(x, y): [solid at depth 0..63]} for the wanted columns of a VXL map (wire frame)."""
    out = {}
    p = 0
    for y in range(512):
        for x in range(512):
            want = (x, y) in wanted
            solid = [False] * 64
            while True:
                n, s, e = data[p], data[p + 1], data[p + 2]
                if n == 0:
                    if want:
                        for d in range(s, 64):
                            solid[d] = True
                    p += 4 * (e - s + 2)
                    break
                air = data[p + 4 * n + 3]
                if want:
                    for d in range(s, air):
                        solid[d] = True
                p += 4 * n
            if want:
                out[(x, y)] = solid
    return out


def surface(column):
    return column.index(True)


def grey_debris(image):
    """Pixels of the explosion's grey (80, 80, 80), give or take the fog and shading."""
    return image.count(lambda px: abs(px[0] - 80) < 14 and abs(px[1] - 80) < 14 and abs(px[2] - 80) < 14)


def test_dug_loose_structure_falls_on_both_maps_and_a_grenade_explodes(h):
    run = h.prepare_run(settings=SETTINGS)
    with open(os.path.join(run, "maps", "default.vxl"), "rb") as f:
        original = f.read()

    # The platform: 3 x 3 columns, two layers, four blocks above the highest ground under it,
    # on a pillar in the middle column. The player stands 13 blocks to the west, facing it.
    px, py = 100, 256
    cx, cy = 113, 256
    columns = [(x, y) for x in range(cx - 1, cx + 2) for y in range(cy - 1, cy + 2)] + [(px, py)]
    before = vxl_solid(original, set(columns))
    ground = min(surface(before[c]) for c in columns if c != (px, py))
    top = ground - 5  # the platform's lower layer (wire depth grows downwards)
    pillar = list(range(surface(before[(cx, cy)]) - 1, top, -1))  # depths from the ground up
    platform = [(x, y, z) for x, y in columns if (x, y) != (px, py) for z in (top, top - 1)]

    script = os.path.join(h.temp, "script.txt")
    open(script, "w").close()
    server, port = h.start_server(["--map", os.path.join(run, "maps", "default.vxl"), "--script", script], cwd=run)
    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("Connection to brv://127.0.0.1:%d successful" % port, timeout=30)
    client.wait_for("map data was", timeout=30)
    window = h.find_window()
    h.key("1", window=window)
    h.key("1", window=window)
    server.wait_for("joined team 0 with weapon 0", timeout=30)
    client.wait_for("joined the game as player 0", timeout=30)

    def run_script(*lines):
        with open(script, "a") as f:
            f.write("".join(line + "\n" for line in lines))

    run_script("place 0 %.1f %.1f %.1f" % (px + 0.5, py + 0.5, surface(before[(px, py)]) - 2.4))
    run_script(*["block 0 %d %d %d" % (cx, cy, z) for z in pillar])
    run_script(*["block 0 %d %d %d" % b for b in platform])
    run_script("log built")
    server.wait_for("script: log built", timeout=10)
    time.sleep(0.3)  # the last builds' chunks are meshed again
    built = h.wait_for_stable_screen(window, timeout=30)
    h.save_debug(built, "platform_built")

    # Digging the pillar's top block cuts the platform loose on both sides.
    run_script("block 1 %d %d %d" % (cx, cy, pillar[-1]))
    server_line = server.wait_for("map: a structure of", timeout=30)
    check("of %d blocks" % len(platform) in server_line, "server: %s" % server_line)
    client_line = client.wait_for("a structure of", timeout=30)
    check("of %d blocks broke off" % len(platform) in client_line, "client: %s" % client_line)
    time.sleep(0.3)
    h.save_debug(h.screenshot(window), "platform_falling")
    client.wait_for("a falling structure of %d blocks came to rest" % len(platform), timeout=30)
    h.save_debug(h.screenshot(window), "platform_burst")
    after = h.wait_for_stable_screen(window, timeout=30)
    h.save_debug(after, "platform_gone")

    # A late joiner downloads the server's map: the platform is gone, the pillar's stump stays.
    late_run = h.prepare_run(name="late", settings=SETTINGS)
    late = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=late_run)
    late.wait_for("Connection to brv://127.0.0.1:%d successful" % port, timeout=30)
    cache_line = late.wait_for(r"cache/[0-9A-F]{8}\.vxl", regex=True, timeout=30)
    name = cache_line[cache_line.index("cache/"):].split()[0]
    path = os.path.join(late_run, name)
    wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=20, message="the late cache file")
    late.stop()
    with open(path, "rb") as f:
        served = vxl_solid(f.read(), set(columns))
    for x, y, z in platform:
        check(not served[(x, y)][z], "platform block %d %d %d gone from the server's map" % (x, y, z))
    for z in pillar[:-1]:
        check(served[(cx, cy)][z], "pillar block at depth %d still on the server's map" % z)
    check(not served[(cx, cy)][pillar[-1]], "the dug block is gone")
    for c in columns:
        check_equal(surface(served[c]), surface(before[c]) if c != (cx, cy) else pillar[-2],
                    "ground of column %s" % (c,))

    # The grenade: the fourth tool, then a short press of the left button throws it forward.
    h.key("4", window=window)
    time.sleep(0.8)  # the tool locks for half a second after a switch
    quiet = h.screenshot(window)
    h.mouse_down(1)
    time.sleep(0.1)
    h.mouse_up(1)
    flight = []
    for i in range(6):
        time.sleep(0.12)
        flight.append(h.screenshot(window))
    line = client.wait_for("grenade of player 0 exploded at", timeout=10)
    debris = []
    for i in range(3):
        debris.append(h.screenshot(window))
        time.sleep(0.1)
    server.wait_for("grenade of slot 0 explodes at", timeout=10)
    for i, image in enumerate(flight):
        h.save_debug(image, "grenade_flight_%d" % i)
    for i, image in enumerate(debris):
        h.save_debug(image, "grenade_debris_%d" % i)
    bounces = int(line.split("after ")[1].split()[0])
    check(bounces >= 1, "the grenade bounced before it exploded: %s" % line)
    most = max(grey_debris(image) for image in debris)
    check(most > grey_debris(quiet) + 10, "grey debris in the pictures: %d pixels before, %d after" %
          (grey_debris(quiet), most))
    client.wait_for(r"block action 3 at", regex=True, timeout=10)
    check(client.running(), "the client keeps running")


if __name__ == "__main__":
    harness.main(test_dug_loose_structure_falls_on_both_maps_and_a_grenade_explodes)
