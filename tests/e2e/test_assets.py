"""The generated assets drawn by the game's own model, texture and font code (asset_view
in Xvfb): text measured by font_length against the pixels drawn, and the player rig and
guns in team colours."""
import re

import harness

WIDTH, HEIGHT = 800, 600


def start_scene(h, scene, *args):
    # The run folder's assets come from make_assets, which prepare_run.sh passes over when
    # the build has none: without it these scenes would only show missing models.
    h.binary("make_assets")
    run = h.prepare_run()
    view = h.start("asset_view", args=(scene,) + args, cwd=run)
    view.wait_for("asset_view: ready", timeout=40)
    unloaded = [line for line in view.lines() if "Could not load" in line]
    harness.check(not unloaded, "the generated assets load: %s" % "; ".join(unloaded))
    window = h.find_window("Korvane asset view")
    harness.wait_until(lambda: h.window_geometry(window)[2:] == (WIDTH, HEIGHT), message="window size")
    image = h.screenshot(window).rgb()
    h.save_debug(image, scene)
    return view, image


def measurement(view, prefix):
    for line in view.lines("stdout"):
        if line.startswith("asset_view: " + prefix):
            match = re.search(r"x ([-\d.]+) y ([-\d.]+) size ([\d.]+) length ([\d.]+)", line)
            return [float(v) for v in match.groups()]
    raise harness.TestFailure("no measurement line " + prefix)


def ink_bounds(image, predicate, box=(0, 0, WIDTH, HEIGHT)):
    """(left, top, right, bottom) of the pixels matching predicate inside box, rows from the top."""
    x0, y0, x1, y1 = box
    left, top, right, bottom = None, None, None, None
    for y in range(y0, y1):
        for x in range(x0, x1):
            if predicate(image.pixel(x, y)):
                left = x if left is None else min(left, x)
                right = x if right is None else max(right, x)
                top = y if top is None else min(top, y)
                bottom = y if bottom is None else max(bottom, y)
    harness.check(left is not None, "ink found in %s" % (box,))
    return left, top, right, bottom


def test_text_length_matches_the_pixels_drawn(h):
    view, image = start_scene(h, "text")
    x, y, size, length = measurement(view, "text")
    white = lambda p: min(p) > 100
    left, top, right, bottom = ink_bounds(image, white, (0, 0, WIDTH, int(HEIGHT - y + size)))
    # The ink starts at the pen (less a glyph's left bearing) and ends within the length,
    # which is the advance of every glyph plus 0.125 of the size.
    harness.check(abs(left - x) <= 0.15 * size, "text starts at x: ink %d, x %.1f" % (left, x))
    ink_width = right - left + 1
    harness.check(length - 0.35 * size <= ink_width <= length,
                  "ink width %d within the measured length %.1f" % (ink_width, length))
    # Top-left corner near (x, y) with y up: the capitals rise to about a quarter size below it.
    harness.check(HEIGHT - y <= top <= HEIGHT - y + 0.35 * size,
                  "text top %d below the y argument %.1f" % (top, HEIGHT - y))
    harness.check(bottom - top >= 0.6 * size, "glyphs of a %d-pixel face are tall: %d" % (size, bottom - top))

    cx, cy, csize, clength = measurement(view, "centred")
    yellow = lambda p: p[0] > 100 and p[1] > 100 and p[2] < 60
    left, top, right, bottom = ink_bounds(image, yellow)
    middle = (left + right) / 2.0
    harness.check(abs(middle - cx) <= 0.1 * csize, "centred text middle %.1f at %.1f" % (middle, cx))
    harness.check(clength - 0.35 * csize <= right - left + 1 <= clength, "centred text width")

    bx, by, bsize, blength = measurement(view, "batch")
    cyan = lambda p: p[0] < 60 and p[1] > 100 and p[2] > 100
    left, top, right, bottom = ink_bounds(image, cyan)
    harness.check(abs(left - bx) <= 0.15 * bsize and right - left + 1 <= blength,
                  "the word after the first 341 glyphs is drawn at x 40: %d..%d" % (left, right))
    harness.check(HEIGHT - by <= top <= HEIGHT - by + 0.35 * bsize, "second batch on its line")

    harness.check(any("empty text length 6.000 at size 48.0" in l for l in view.lines("stdout")),
                  "an empty text measures 0.125 of the size")
    # The Terminal face at 16 is baked at 24, apart from the Fixedsys face at 24.
    view.wait_for("font texsize: ", timeout=5)
    lines = view.lines("stderr")
    harness.check(any("[size 24.000000] type: 1" in l for l in lines), "terminal baked at 1.5 x 16")
    harness.check(any("[size 24.000000] type: 0" in l for l in lines), "fixedsys baked at 24 on its own")
    harness.check(any("asset_view: fonts baked 5" in l for l in view.lines("stdout")), "five cache entries")
    # After a reset the cache is empty and the next frame bakes every size again.
    h.key("r")
    view.wait_for("font cache reset, 0 entries")
    view.wait_for("fonts baked again 5")
    harness.check_equal(sum("[size 24.000000] type: 1" in l for l in view.lines("stderr")), 2, "terminal baked anew")
    harness.check_equal(view.stop(timeout=10), 0, "asset_view exit")


def close(a, b, tolerance):
    return all(abs(int(x) - int(y)) <= tolerance for x, y in zip(a, b))


def check_rig(h, view, image):
    sky = image.pixel(5, 5)
    drawn = image.count(lambda p: not close(p, sky, 12))
    harness.check(drawn > WIDTH * HEIGHT // 20, "the models cover the picture: %d pixels" % drawn)

    # First team (60, 90, 230) and second team (40, 200, 60) at 75 %, lit and shaded: the
    # hue survives, so count strongly blue and strongly green pixels.
    blue = image.count(lambda p: p[2] > 80 and p[2] > 1.8 * p[0] and p[2] > 1.4 * p[1])
    green = image.count(lambda p: p[1] > 80 and p[1] > 1.8 * p[0] and p[1] > 1.8 * p[2])
    harness.check(blue > 3000, "first team's colour on the standing player: %d" % blue)
    harness.check(green > 1500, "second team's colour on the crouching player: %d" % green)
    # Team voxels are never drawn black: near-black pixels are only the dark gun metal,
    # eyes and boot soles, a small part of the bodies.
    black = image.count(lambda p: max(p) < 12)
    harness.check(black < (blue + green) // 10, "black placeholders coloured: %d black pixels" % black)
    # Gun metal: dark, nearly neutral grey, around the standing player's hands.
    metal = image.count(lambda p: 25 < max(p) < 110 and max(p) - min(p) < 16)
    harness.check(metal > 300, "gun metal drawn: %d pixels" % metal)
    # Skin of faces and hands.
    skin = image.count(lambda p: p[0] > 120 and p[0] > p[1] > p[2] and p[0] - p[2] > 40)
    harness.check(skin > 200, "faces and hands drawn: %d pixels" % skin)
    harness.check_equal(view.stop(timeout=10), 0, "asset_view exit")


def test_player_rig_and_guns_in_team_colours(h):
    view, image = start_scene(h, "models")
    harness.check(any("geometry in buffer objects" in l for l in view.lines("stdout")), "buffer objects")
    check_rig(h, view, image)


def test_player_rig_from_display_lists(h):
    view, image = start_scene(h, "models", "lists")
    harness.check(any("geometry in display lists" in l for l in view.lines("stdout")), "display lists")
    check_rig(h, view, image)


def test_new_team_colours_apply_after_the_rebuild(h):
    view, before = start_scene(h, "recolour")
    blue = lambda p: p[2] > 80 and p[2] > 1.8 * p[0] and p[2] > 1.4 * p[1]
    red = lambda p: p[0] > 80 and p[0] > 2.2 * p[1] and p[0] > 2.2 * p[2]
    harness.check(before.count(blue) > 5000, "first team blue before: %d" % before.count(blue))
    harness.check(before.count(red) < 100, "no red before: %d" % before.count(red))
    h.key("space")
    view.wait_for("asset_view: recoloured", timeout=20)
    window = h.find_window("Korvane asset view")
    after = h.screenshot(window).rgb()
    h.save_debug(after, "recoloured")
    harness.check(after.count(red) > 5000, "first team red after the rebuild: %d" % after.count(red))
    harness.check(after.count(blue) < 100, "no blue left: %d" % after.count(blue))
    harness.check_equal(view.stop(timeout=10), 0, "asset_view exit")


def test_first_person_tools_sit_at_the_lower_right(h):
    for tool in ("semi", "spade"):
        view, image = start_scene(h, "hand", tool)
        sky = image.pixel(5, 5)
        tool_pixel = lambda p: not close(p, sky, 12)
        left, top, right, bottom = ink_bounds(image, tool_pixel)
        count = image.count(tool_pixel)
        lower_right = image.crop(WIDTH // 2, HEIGHT // 2, WIDTH // 2, HEIGHT // 2).count(tool_pixel)
        harness.check(count > 3000, "%s drawn: %d pixels" % (tool, count))
        harness.check(lower_right > 0.9 * count, "%s in the lower right: %d of %d" % (tool, lower_right, count))
        harness.check(bottom == HEIGHT - 1, "%s held from below the view: bottom %d" % (tool, bottom))
        harness.check_equal(view.stop(timeout=10), 0, "asset_view exit")


def test_tools_and_effects_are_drawn(h):
    view, image = start_scene(h, "items")
    sky = image.pixel(5, 5)
    drawn = image.count(lambda p: not close(p, sky, 12))
    harness.check(drawn > WIDTH * HEIGHT // 25, "the items cover the picture: %d pixels" % drawn)
    brass = image.count(lambda p: p[0] > 120 and p[1] > 90 and p[2] < 0.6 * p[1])
    harness.check(brass > 100, "brass casings and bright tracers: %d" % brass)
    red = image.count(lambda p: p[0] > 90 and p[0] > 2.5 * p[1] and p[0] > 2.5 * p[2])
    harness.check(red > 300, "the block tinted red: %d" % red)
    harness.check_equal(view.stop(timeout=10), 0, "asset_view exit")


def test_bases_territory_and_intel_take_their_owners_colours(h):
    view, image = start_scene(h, "objects")
    blue = image.count(lambda p: p[2] > 80 and p[2] > 1.8 * p[0] and p[2] > 1.4 * p[1])
    green = image.count(lambda p: p[1] > 80 and p[1] > 1.8 * p[0] and p[1] > 1.8 * p[2])
    black = image.count(lambda p: max(p) < 8)
    harness.check(blue > 3000 and green > 3000, "both teams' base and intel: blue %d, green %d" % (blue, green))
    # The neutral colouring keeps the team voxels black (an unowned territory).
    harness.check(black > 1000, "the neutral territory's flag and ring: %d black pixels" % black)
    harness.check_equal(view.stop(timeout=10), 0, "asset_view exit")


def test_sprites_draw_with_their_transparency(h):
    view, image = start_scene(h, "sprites")
    # The flag atlas drawn at 256 x 256 from (360, 20): the first flag (Andorra's cell)
    # is painted and the empty area after the last flag shows the background through.
    first = image.pixel(360 + 9, 20 + 6)
    harness.check(first != image.pixel(360 + 200, 20 + 230), "flags drawn over the background")
    health = image.count(lambda p: p[0] > 180 and p[1] < 80 and p[2] < 80)
    harness.check(health > 100, "the red cross of the health icon: %d" % health)
    harness.check_equal(view.stop(timeout=10), 0, "asset_view exit")


if __name__ == "__main__":
    harness.main(test_text_length_matches_the_pixels_drawn, test_player_rig_and_guns_in_team_colours,
                 test_player_rig_from_display_lists,
                 test_new_team_colours_apply_after_the_rebuild, test_first_person_tools_sit_at_the_lower_right,
                 test_tools_and_effects_are_drawn, test_bases_territory_and_intel_take_their_owners_colours,
                 test_sprites_draw_with_their_transparency)
