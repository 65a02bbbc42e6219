"""test_effects.py - falling structures and grenades end to end against our server.

The server's script builds a platform on a pillar under its corner in front of the joined
player and then digs the pillar's top away: the platform breaks off on the server's map and
on the client's, falls to the ground, comes to rest and bursts. While it falls it is drawn:
a picture shows about as many pixels of its grey as before, lower down. A late-joining
second client downloads the server's map; its cached copy is read back here to check the
platform's cells are gone and the stump's are still there. Then the player throws a grenade: it flies, bounces and explodes with debris;
pictures of its flight and of the debris are kept in the test's folder.

The map is flat ground that a cliff closes a few blocks behind the platform. The client moves
a grenade once a frame by the frame's time, so long frames on a loaded machine can carry it
on where short ones bounce it back; the cliff, too thick to pass, turns it back into the view.
The grenade is thrown beside the stump, which the blast could otherwise cut loose and burst.
"""

import os
import re
import time

from PIL import ImageChops

import harness
from harness import check, check_equal, wait_until

# The server's line for each position report it hears from the client: wire x, y, z.
REPORT = re.compile(r"slot 0: position report \d+ at (\S+) (\S+) (\S+)")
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


TOP = 50                     # wire z of the ground's top layer
CLIFF_X = 118                # the columns from this x on are solid up to the map's top
GROUND = (40, 150, 40)
ROCK = (150, 100, 50)


def cliff_map(path):
    """A VXL map of flat GROUND at TOP whose columns from CLIFF_X on rise to the map's top
    layer in ROCK; the face of the cliff, the first of those columns, is ROCK all the way
    down to the ground."""
    def colour(c):
        return bytes([c[2], c[1], c[0], 255])
    ground = bytes([0, TOP, TOP, 0]) + colour(GROUND)
    face = bytes([0, 0, TOP, 0]) + colour(ROCK) * (TOP + 1)
    cliff = bytes([0, 0, 0, 0]) + colour(ROCK)
    row = ground * CLIFF_X + face + cliff * (511 - CLIFF_X)
    with open(path, "wb") as f:
        f.write(row * 512)


def grey_debris(image):
    """Pixels of the explosion's grey (80, 80, 80), give or take the shading and the fog,
    which draws it towards the sky's (128, 232, 255): red 66 to 100, green from a little
    under the red to 24 over it, blue from a little under the green to 8 over it. Counted
    with Pillow's channel operations, quick enough to look at every picture as it comes."""
    red, green, blue = image.pil.convert("RGB").split()

    def within(channel, low, high):
        return channel.point(lambda v: 255 if low <= v <= high else 0)

    # Differences offset by 128: 128 + green - red and 128 + blue - green.
    rise = within(ImageChops.subtract(green, red, 1, 128), 122, 152)
    tint = within(ImageChops.subtract(blue, green, 1, 128), 122, 136)
    return ImageChops.multiply(ImageChops.multiply(within(red, 66, 100), rise), tint).histogram()[255]


def is_build_grey(px):
    """The script's grey blocks a dozen blocks away: dark grey shaded by their faces and
    tinted a little towards the sky's blue by the fog."""
    return 60 <= px[0] <= 120 and 0 <= px[1] - px[0] <= 14 and 0 <= px[2] - px[1] <= 6


def grey_build(image):
    return image.count(is_build_grey)


VIEW = (120, 0, 240, 240)    # the platform's part of the view: above the gun, left of the minimap


def grey_rows(image):
    """{row: grey_build pixels} in VIEW."""
    x0, y0, width, height = VIEW
    rows = {}
    for y in range(y0, y0 + height):
        n = sum(1 for x in range(x0, x0 + width) if is_build_grey(image.pixel(x, y)))
        if n:
            rows[y] = n
    return rows


def grey_top(rows):
    """The highest row with a block's width of grey (a few stray pixels do not count)."""
    return min((y for y, n in rows.items() if n >= 10), default=None)


def test_dug_loose_structure_falls_on_both_maps_and_a_grenade_explodes(h):
    run = h.prepare_run(settings=SETTINGS)
    map_path = os.path.join(h.temp, "cliff.vxl")
    cliff_map(map_path)
    with open(map_path, "rb") as f:
        original = f.read()

    # The platform: 3 x 3 columns, two layers, four blocks above the highest ground under it,
    # on a pillar under its near corner column. The player stands 13 blocks to the west,
    # facing it. A falling structure stops where the cell under its middle is solid: cut off
    # its corner pillar, the platform falls the four blocks to the ground.
    px, py = 100, 256
    cx, cy = 113, 256
    kx, ky = cx - 1, cy - 1  # the pillar's column
    columns = [(x, y) for x in range(cx - 1, cx + 2) for y in range(cy - 1, cy + 2)] + [(px, py)]
    before = vxl_solid(original, set(columns))
    ground = min(surface(before[c]) for c in columns if c != (px, py))
    top = ground - 5  # the platform's lower layer (wire depth grows downwards)
    pillar = list(range(surface(before[(kx, ky)]) - 1, top, -1))  # depths from the ground up
    platform = [(x, y, z) for x, y in columns if (x, y) != (px, py) for z in (top, top - 1)]

    script = os.path.join(h.temp, "script.txt")
    open(script, "w").close()
    server, port = h.start_server(["--map", map_path, "--script", script], cwd=run)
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

    def place(x, y):
        """Puts the player on the ground of column (x, y) and waits for the server to hear a
        report from there: the client has moved."""
        run_script("place 0 %.1f %.1f %.1f" % (x + 0.5, y + 0.5, TOP - 2.4))
        deadline = time.monotonic() + 30
        while True:
            line = server.wait_for(REPORT.pattern, regex=True, timeout=max(1.0, deadline - time.monotonic()))
            at = REPORT.search(line)
            if int(float(at.group(1))) == x and int(float(at.group(2))) == y:
                return
            check(time.monotonic() < deadline, "no report from %d %d: %s" % (x, y, line))

    place(px, py)
    before_build = h.wait_for_stable_screen(window, timeout=30)
    run_script(*["block 0 %d %d %d" % (kx, ky, z) for z in pillar])
    run_script(*["block 0 %d %d %d" % b for b in platform])
    run_script("log built")
    server.wait_for("script: log built", timeout=10)
    # The pillar and the platform in the view ahead, once their chunks are meshed again.
    wait_until(lambda: grey_build(h.screenshot(window)) > grey_build(before_build) + 1500, timeout=30,
               interval=0.1, message="the built pillar and platform in the view")
    built = h.wait_for_stable_screen(window, timeout=30)
    h.save_debug(built, "platform_built")

    # Digging the pillar's top block cuts the platform loose on both sides.
    run_script("block 1 %d %d %d" % (kx, ky, pillar[-1]))
    server_line = server.wait_for("map: a structure of", timeout=30)
    check("of %d blocks" % len(platform) in server_line, "server: %s" % server_line)
    client_line = client.wait_for("a structure of", timeout=30)
    check("of %d blocks broke off" % len(platform) in client_line, "client: %s" % client_line)
    # Pictures until it comes to rest. The cleared cells alone change the picture, and for a
    # frame or two the chunk's old mesh still shows the platform where it stood; only the
    # falling structure's own drawing shows it lower down, about as large as before.
    rest = "a falling structure of %d blocks came to rest" % len(platform)
    pictures = []

    def resting():
        if any(rest in line for line in client.lines()):
            return True
        pictures.append(h.screenshot(window))
        return False

    wait_until(resting, timeout=30, interval=0.02, message=rest)
    built_rows = grey_rows(built)
    built_top, built_count = grey_top(built_rows), sum(built_rows.values())
    seen = []
    falling = None
    for image in pictures:
        rows = grey_rows(image)
        seen.append((grey_top(rows), sum(rows.values())))
        if seen[-1][0] is not None and seen[-1][0] >= built_top + 10 and seen[-1][1] >= 0.6 * built_count:
            falling = image
            break
    check(falling is not None, "the platform drawn while it falls: %d grey pixels from row %s before, (row, pixels) "
          "in %d pictures as it fell: %s" % (built_count, built_top, len(pictures), seen))
    h.save_debug(falling, "platform_falling")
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
        check(served[(kx, ky)][z], "pillar block at depth %d still on the server's map" % z)
    check(not served[(kx, ky)][pillar[-1]], "the dug block is gone")
    for c in columns:
        check_equal(surface(served[c]), surface(before[c]) if c != (kx, ky) else pillar[-2],
                    "ground of column %s" % (c,))

    # The grenade, thrown beside the stump: the fourth tool; once the switch no longer locks
    # it, a short press of the left button throws it forward.
    place(px + 6, py - 24)
    h.key("4", window=window)
    client.wait_for("tool ready: grenade", timeout=20)
    h.mouse_down(1)
    h.mouse_up(1)
    # Pictures from the throw on: the flight until the explosion's line is out, then the
    # debris, which flies apart and shrinks away within two seconds. Only a picture whose
    # capture began after the line was seen shows the time after the explosion; the first
    # of them that shows the debris ends the pictures, however slowly they come. The debris
    # is measured against the last picture that certainly came before the explosion (the
    # last one before the line may show it already): by then the grenade lies where it
    # explodes, no longer in front of the eye. Every other flight picture is let go
    # whenever 64 are kept, so the kept ones still span the flight.
    flight, counts = [], []

    def flying():
        image = h.screenshot(window)
        counts.append(grey_debris(image))
        flight.append(image)
        if len(flight) > 64:
            flight[:] = flight[::2]
        return len(counts) >= 2 and any("grenade of player 0 exploded at" in l for l in client.lines())

    wait_until(flying, timeout=30, interval=0.02, message="the grenade's explosion")
    baseline = counts[-2]
    seen = []

    def debris_shown():
        image = h.screenshot(window)
        seen.append(grey_debris(image))
        return image if seen[-1] > baseline + 50 else None

    try:
        debris = wait_until(debris_shown, timeout=10, interval=0.02)
    except harness.TestFailure:
        raise harness.TestFailure("no grey debris in %d pictures after the explosion: at most %d pixels, %d before" %
                                  (len(seen), max(seen), baseline)) from None
    line = client.wait_for("grenade of player 0 exploded at", timeout=10)
    server.wait_for("grenade of slot 0 explodes at", timeout=10)
    for i in range(6):
        h.save_debug(flight[i * (len(flight) - 1) // 5], "grenade_flight_%d" % i)
    h.save_debug(debris, "grenade_debris")
    bounces = int(line.split("after ")[1].split()[0])
    check(bounces >= 1, "the grenade bounced before it exploded: %s" % line)
    client.wait_for(r"block action 3 at", regex=True, timeout=10)
    check(client.running(), "the client keeps running")


if __name__ == "__main__":
    harness.main(test_dug_loose_structure_falls_on_both_maps_and_a_grenade_explodes)
