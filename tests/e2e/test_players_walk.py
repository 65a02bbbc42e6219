"""The local player on the generated map, viewed without a server in first person: it falls
onto the ground, and holding W walks it over the ground and moves the view."""
import re
import time

import harness

POSITION = re.compile(r"Player at (-?[\d.]+) (-?[\d.]+) (-?[\d.]+) airborne (\d) ground (-?\d+)")


def next_position(game, timeout=20):
    """The next position report: (x, y, z, airborne, ground height)."""
    line = game.wait_for(POSITION.pattern, timeout=timeout, regex=True)
    m = POSITION.search(line)
    return (float(m.group(1)), float(m.group(2)), float(m.group(3)), int(m.group(4)),
            int(m.group(5)))


def settled(game, timeout=30):
    """Waits for two reports in a row standing at the same place."""
    deadline = time.monotonic() + timeout
    last = next_position(game)
    while time.monotonic() < deadline:
        now = next_position(game)
        if not now[3] and not last[3] and abs(now[1] - last[1]) < 1e-3 and now[:3] == last[:3]:
            return now
        last = now
    raise harness.TestFailure("the player never came to rest: %s" % (last,))


def walked_off(game, start, distance, timeout=30):
    """Waits for the first report at least distance blocks (horizontally) from start. A loaded
    machine may run the game's frames late, so the walk is measured, not timed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = next_position(game)
        if ((now[0] - start[0]) ** 2 + (now[2] - start[2]) ** 2) ** 0.5 >= distance:
            return now
    raise harness.TestFailure("the player never got %s blocks from %s" % (distance, start))


def on_ground(position):
    """Standing: the body is held 2.25 above the top of the column's highest block, or, in
    the water that covers the bottom layer, with the feet on the bottom of the map (1.25)."""
    x, y, z, airborne, ground = position
    height = 1.25 if ground == 0 else ground + 2.25
    return not airborne and ground >= 0 and abs(y - height) < 0.05


def test_walking_forward_moves_the_view_and_stays_on_the_ground(h):
    run = h.prepare_run(settings={"client": {"xres": "320", "yres": "240"}})
    game = h.start("map_view", ["maps/default.vxl"], cwd=run)
    game.wait_for("Viewing map maps/default.vxl offline", timeout=30)
    window = h.find_window()
    start = settled(game)
    harness.check(on_ground(start), "standing on the ground after the fall: %s" % (start,))
    before = h.screenshot(window).rgb()

    h.key_down("w")
    walked_off(game, start, 2.5)
    h.key_up("w")
    end = settled(game)
    after = h.screenshot(window).rgb()

    walked = ((end[0] - start[0]) ** 2 + (end[2] - start[2]) ** 2) ** 0.5
    harness.check(walked > 2.0, "walked %.2f blocks from %s to %s" % (walked, start, end))
    harness.check(on_ground(end), "standing on the ground after the walk: %s" % (end,))
    changed = harness.changed_pixels(before, after)
    h.save_debug(before, "before")
    h.save_debug(after, "after")
    harness.check(changed >= before.width * before.height // 20,
                  "the view changed: %d of %d pixels" % (changed, before.width * before.height))
    harness.check_equal(game.stop(timeout=15), 0, "exit status")


if __name__ == "__main__":
    harness.main(test_walking_forward_moves_the_view_and_stays_on_the_ground)
