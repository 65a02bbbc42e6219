"""The game-mode objects in the world, through the real client on our server: standing on the
first team's plateau behind its intel and facing its base, the player sees both models in the
team's colour; when a player of the other team takes that intel it is gone from its spot, and
when the carrier leaves the game the intel lies on the ground again and is drawn there."""
import os

import harness

SETTINGS = {"client": {"xres": "400", "yres": "300", "show_news": "0"}}

# The first team's plateau: top cells at depth 38; a body stands 2.25 above its feet.
STANDING = 38 - 2.3
# A team colour that nothing else on the plateau or in the sky comes near.
MAGENTA = "FF00FF"


def is_team(p):
    """The first team's magenta, however the light shades it."""
    return p[0] > 60 and p[2] > 60 and p[1] * 2 < min(p[0], p[2])


def world_area(image):
    """The left half of the view between the map overview (top right) and the bottom band of
    the HUD: the objects stand there, and the held gun and the arms (right) do not reach it."""
    return image.crop(0, image.height // 4, image.width // 2, image.height // 2)


def columns(image):
    """The runs of columns that hold team-coloured pixels, as (first, last, count); gaps of up
    to 8 columns (the steel trims of the intel, the pole of the base) stay inside a run."""
    counts = [0] * image.width
    for y in range(image.height):
        for x in range(image.width):
            if is_team(image.pixel(x, y)):
                counts[x] += 1
    runs = []
    for x, n in enumerate(counts):
        if n and runs and runs[-1][1] >= x - 9:
            runs[-1] = (runs[-1][0], x, runs[-1][2] + n)
        elif n:
            runs.append((x, x, n))
    return runs


def append(path, *lines):
    with open(path, "a") as f:
        f.write("".join(line + "\n" for line in lines))


def test_intel_and_base_are_drawn_and_a_carried_intel_is_not(h):
    run = h.prepare_run(settings=SETTINGS)
    script = os.path.join(h.temp, "server_script.txt")
    bot_script = os.path.join(h.temp, "bot_script.txt")
    open(script, "w").close()
    open(bot_script, "w").close()
    # Our server's generated map: the first team's intel at (40, 256), its base at (64, 256).
    server, port = h.start_server(["--bots", "0", "--color1", MAGENTA, "--script", script], cwd=run)
    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("map data was", timeout=30)
    window = h.find_window()
    h.key("1")  # the first team
    h.key("1")  # the rifle
    client.wait_for("joined the game as player 0", timeout=30)
    # Facing along x (the first team's spawn orientation), a little to the right of the line
    # through both, which puts them left of the centre: the intel 9.5 blocks ahead, the base 33.5.
    append(script, "place 0 30.5 258.5 %.2f" % STANDING)
    server.wait_for("script: place 0")
    client.wait_for("tool ready", timeout=20)

    def objects(count):
        def seen():
            image = world_area(h.wait_for_stable_screen(window, tolerance=2.0))
            h.save_debug(image, "last")
            return image if len(columns(image)) == count else None
        return seen
    home = harness.wait_until(objects(2), timeout=20, interval=0.2, message="the intel and the base are not both drawn")
    h.save_debug(home, "home")
    (intel_first, intel_last, intel_count), (base_first, base_last, base_count) = sorted(
        columns(home), key=lambda r: -r[2])
    harness.check(intel_count > base_count, "the nearer intel covers more pixels than the far base")

    # A player of the second team takes the intel and is sent far off with it.
    bot = h.start("korvane_bot", ["--port", str(port), "--name", "Taker", "--team", "1", "--script", bot_script,
                                  "--stay", "60"], cwd=run)
    server.wait_for("slot 1: Taker joined team 1", timeout=30)
    append(script, "place 1 40.5 256.5 %.2f" % STANDING)
    server.wait_for("script: place 1 40.5 256.5")
    client.wait_for("Taker has the Blue Intel", timeout=20)
    append(script, "place 1 40.5 150.5 %.2f" % STANDING)
    server.wait_for("script: place 1 40.5 150.5")
    carried = harness.wait_until(objects(1), timeout=20, interval=0.2, message="the carried intel is still drawn")
    h.save_debug(carried, "carried")
    [(first, last, count)] = columns(carried)
    harness.check(first <= base_last and last >= base_first, "what is left is the base: %r" % ((first, last),))

    # The carrier comes back to the spot and leaves: the intel drops where it stood.
    append(script, "place 1 40.5 256.5 %.2f" % STANDING)
    server.wait_for("script: place 1 40.5 256.5")
    append(bot_script, "leave")
    harness.check_equal(bot.wait_exit(30), 0, "the carrier left")
    client.wait_for("Taker has dropped the Blue Intel", timeout=20)
    dropped = harness.wait_until(objects(2), timeout=20, interval=0.2, message="the dropped intel is not drawn")
    h.save_debug(dropped, "dropped")
    runs = columns(dropped)
    harness.check(any(f <= intel_last and l >= intel_first for f, l, _ in runs), "the intel is back at its spot")
    harness.check(client.running(), "the client keeps running")


if __name__ == "__main__":
    harness.main(test_intel_and_base_are_drawn_and_a_carried_intel_is_not)
