"""The world drawn through the chunk system in a real GL context (Xvfb, llvmpipe): a
generated map is decoded, meshed by the workers, uploaded through gl_mesh as display lists
and as buffer objects, drawn from above and read back."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness

# A pillar whose top face (y = 63, nothing above it) fills the centre of the picture.
PILLAR = (256, 256)
RED, GREEN, BLUE = 200, 100, 50
# The clear colour of world_snapshot: 0.25, 0.5, 0.75.
CLEAR = (64, 128, 191)


def expected_top(greedy):
    if greedy:
        # The greedy top factor 0.65 * 1.0 in single precision, 0.64999998, no sunlight.
        return tuple(int(c * 0.64999998) for c in (RED, GREEN, BLUE))
    # The naive top factor is 1.0 after the sunlight of an open sky, just under 1.
    return tuple(int(c * (127 * (1.0 / 127.0 - 1e-10))) for c in (RED, GREEN, BLUE))


def near(a, b, tolerance=1):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def test_world_render(h):
    vxl = os.path.join(h.temp, "world.vxl")
    maker = h.start("make_map", args=("--out", vxl))
    harness.check_equal(maker.wait_exit(timeout=60), 0, "make_map exit status")
    for buffers in (0, 1):
        for greedy in (0, 1):
            name = "world_b%d_g%d" % (buffers, greedy)
            png = os.path.join(h.temp, name + ".png")
            args = ("--map", vxl, "--out", png, "--buffers", str(buffers), "--greedy", str(greedy),
                    "--size", "256x256", "--eye", "257.5,100,257.5", "--look", "257.5,0,257.5",
                    "--distance", "32", "--pillar", "%d,%d,%02X%02X%02X" % (PILLAR + (RED, GREEN, BLUE)))
            p = h.start("world_snapshot", args=args)
            harness.check_equal(p.wait_exit(timeout=120), 0, name + " exit status")
            line = p.wait_for("world_snapshot:", timeout=5)
            harness.check(("buffers" if buffers else "lists") in line, "geometry mode in " + line)
            image = harness.png_read(png).rgb()
            h.save_debug(image, name)
            centre = image.pixel(128, 128)
            harness.check(near(centre, expected_top(greedy)),
                          "%s: pillar top %s, expected %s" % (name, centre, expected_top(greedy)))
            # Beyond the render distance nothing is drawn: the corners keep the clear colour.
            for x, y in ((2, 2), (253, 2), (2, 253), (253, 253)):
                harness.check(near(image.pixel(x, y), CLEAR),
                              "%s: corner %s is %s, not the clear colour" % (name, (x, y), image.pixel(x, y)))
            # Between them the ground of the map is drawn.
            drawn = image.count(lambda px: not near(px, CLEAR) and not near(px, expected_top(greedy), 0))
            harness.check(drawn > 5000, "%s: only %d pixels of ground" % (name, drawn))


def test_damage_mark_darkens_its_block(h):
    vxl = os.path.join(h.temp, "world.vxl")
    harness.check_equal(h.start("make_map", args=("--out", vxl)).wait_exit(timeout=60), 0, "make_map")
    png = os.path.join(h.temp, "damage.png")
    # The pillar's top cell is (257, 62, 257); damage 100 is black at alpha 191.
    args = ("--map", vxl, "--out", png, "--greedy", "0", "--size", "256x256", "--eye", "257.5,100,257.5",
            "--look", "257.5,0,257.5", "--distance", "32",
            "--pillar", "%d,%d,%02X%02X%02X" % (PILLAR + (RED, GREEN, BLUE)), "--damage", "257,62,257,100")
    harness.check_equal(h.start("world_snapshot", args=args).wait_exit(timeout=120), 0, "world_snapshot")
    image = harness.png_read(png).rgb()
    h.save_debug(image, "damage")
    top = expected_top(False)
    darkened = tuple(c * (255 - 191) // 255 for c in top)
    centre = image.pixel(128, 128)
    harness.check(near(centre, darkened, 2), "damaged top %s, expected about %s" % (centre, darkened))
    # The pillar's other top cells keep their colour.
    harness.check(any(near(image.pixel(x, 128), top) for x in range(100, 128)), "undamaged neighbours")


def test_horizon_fog_grows_with_distance(h):
    """The same view without and with the fog: each ground pixel is blended towards the fog
    colour by its horizontal distance over the render distance, full at the distance."""
    vxl = os.path.join(h.temp, "world.vxl")
    harness.check_equal(h.start("make_map", args=("--out", vxl)).wait_exit(timeout=60), 0, "make_map")
    fog = (255, 0, 255)
    images = {}
    for name, extra in (("clear", ()), ("fog", ("--fog", "FF00FF"))):
        png = os.path.join(h.temp, name + ".png")
        args = ("--map", vxl, "--out", png, "--size", "256x256", "--eye", "257.5,100,257.5",
                "--look", "257.5,0,257.5", "--distance", "32",
                "--pillar", "%d,%d,%02X%02X%02X" % (PILLAR + (RED, GREEN, BLUE))) + extra
        harness.check_equal(h.start("world_snapshot", args=args).wait_exit(timeout=120), 0, name)
        images[name] = harness.png_read(png).rgb()
        h.save_debug(images[name], name)
    clear, fogged = images["clear"], images["fog"]
    harness.check_equal(fogged.pixel(128, 128), clear.pixel(128, 128), "no fog at the camera")
    # Row 128 runs along +x over the lake (its surface at y = 1, 99 below the eye); the
    # view is 70 degrees high, so pixel column i sees the ground at this distance:
    tan_half = 0.7002075
    for column in (138, 148, 158, 168, 178):
        ndc = 2.0 * (column + 0.5) / 256 - 1
        distance = ndc * tan_half * 99
        alpha = min(255, int(256 * distance / 32 * 0.99609375)) / 255.0
        base = clear.pixel(column, 128)
        expected = tuple(b * (1 - alpha) + f * alpha for b, f in zip(base, fog))
        got = fogged.pixel(column, 128)
        harness.check(near(got, expected, 4), "column %d at %.1f blocks: %s, expected %s" %
                      (column, distance, got, tuple(int(e) for e in expected)))
    harness.check(near(fogged.pixel(195, 128), fog), "fully fogged at the render distance")


def test_minimap_tiles_follow_the_meshed_chunks(h):
    """Each finished chunk's 16 x 16 overview tile is copied into the minimap texture: the
    read-back texture holds column tops, the pillar's colour, and white grid lines."""
    vxl = os.path.join(h.temp, "world.vxl")
    harness.check_equal(h.start("make_map", args=("--out", vxl)).wait_exit(timeout=60), 0, "make_map")
    png = os.path.join(h.temp, "minimap.png")
    args = ("--map", vxl, "--minimap", png, "--size", "64x64", "--distance", "16",
            "--pillar", "%d,%d,%02X%02X%02X" % (PILLAR + (RED, GREEN, BLUE)))
    harness.check_equal(h.start("world_snapshot", args=args).wait_exit(timeout=120), 0, "world_snapshot")
    texture = harness.png_read(png).rgb()  # alpha stays 255 throughout
    harness.check_equal(texture.pixel(257, 257), (RED, GREEN, BLUE), "the pillar's top colour")
    for i in range(0, 512, 37):
        for line in (0, 64, 192, 448):
            harness.check_equal(texture.pixel(line, i), (255, 255, 255), "grid column %d at %d" % (line, i))
            harness.check_equal(texture.pixel(i, line), (255, 255, 255), "grid row %d at %d" % (line, i))
    # Every other column has solid ground: nothing of the white start is left there.
    white = texture.count(lambda p: p == (255, 255, 255))
    harness.check_equal(white, 512 * 512 - 504 * 504, "white pixels outside the grid lines")


if __name__ == "__main__":
    harness.main(test_world_render, test_damage_mark_darkens_its_block, test_horizon_fog_grows_with_distance,
                 test_minimap_tiles_follow_the_meshed_chunks)
