"""Maps past the old download caps load from our server, and a stream that is not a map
ends the connection with its reason on the server browser."""
import os
import struct

import harness

SETTINGS = {"client": {"xres": "400", "yres": "300", "show_news": "0"}}


def write_big_map(path):
    """Every column cut into 16 spans of one coloured cell, solid and air taking turns from
    the top: 32 MiB of map, twice the old cap, though it compresses well."""
    column = bytearray()
    for span in range(16):
        top = span * 4
        last = span == 15
        column += bytes([0 if last else 2, top, top, top - 3 if span else 0])
        column += bytes([40 + span * 10, 120, 200 - span * 8, 0x7F])
    with open(path, "wb") as f:
        f.write(bytes(column) * (512 * 512))
    return len(column) * 512 * 512


def start_server(h, run, *args):
    server = h.start("korvane_server", ["--port", "0"] + list(args), cwd=run)
    line = server.wait_for(r"^port \d+$", regex=True, timeout=60)
    return server, int(line.split()[1])


def test_a_map_over_the_old_cap_loads(h):
    run = h.prepare_run(settings=SETTINGS)
    size = write_big_map(os.path.join(run, "big.vxl"))
    harness.check(size > 16 << 20, "the map is larger than the old 16 MiB cap")
    server, port = start_server(h, run, "--map", os.path.join(run, "big.vxl"))
    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("map data was", timeout=60)
    line = client.wait_for(r"cache/[0-9A-F]{8}\.vxl$", regex=True, timeout=60)
    cached = os.path.join(run, line.split(": ")[-1])
    harness.wait_until(lambda: os.path.exists(cached), timeout=30, message="the map is cached")
    harness.check(os.path.getsize(cached) > 16 << 20, "the whole map was taken: %d bytes" % os.path.getsize(cached))
    server.wait_for("slot 0: map and state sent", timeout=30)
    harness.check(not any("Map download failed" in l for l in client.lines()), "no failure")
    harness.check(client.running(), "the client plays on")


def test_a_stream_that_is_not_a_map_shows_its_reason_on_the_browser(h):
    run = h.prepare_run(settings=SETTINGS)
    server, port = start_server(h, run, "--quirk", "not-a-map")
    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("Map download failed: the data is not a map", timeout=60)
    server.wait_for("slot 0: disconnected", timeout=30)
    window = h.find_window()

    # The notice is drawn in red over the browser (its text is checked in the log above).
    def red_notice():
        image = h.screenshot(window)
        red = image.count(lambda p: p[0] > 180 and p[1] < 80 and p[2] < 80)
        return image if red > 50 else None
    image = harness.wait_until(red_notice, timeout=30, message="a red notice on the browser")
    h.save_debug(image, "browser_with_reason")
    harness.check_equal(os.listdir(os.path.join(run, "cache")), [], "nothing cached")
    harness.check(client.running(), "the client stays open on the browser")


if __name__ == "__main__":
    harness.main(test_a_map_over_the_old_cap_loads, test_a_stream_that_is_not_a_map_shows_its_reason_on_the_browser)
