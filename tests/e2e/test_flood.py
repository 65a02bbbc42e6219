"""A server floods the client with 25,000 fog colours: the frame loop keeps answering keys
while they arrive, and the last colour sent is the one the horizon shows."""
import os
import time

import harness

SETTINGS = {"client": {"xres": "320", "yres": "240", "show_news": "0"}}


def test_a_fog_flood_leaves_the_frame_loop_answering(h):
    run = h.prepare_run(settings=SETTINGS)
    script = os.path.join(h.temp, "script.txt")
    with open(script, "w") as f:
        f.write("await ready 1\n")
    server, port = h.start_server(["--script", script], cwd=run)
    client = h.start("korvane", ["-brv://127.0.0.1:%d" % port], cwd=run)
    client.wait_for("Connection to brv://127.0.0.1:%d successful" % port, timeout=30)
    window = h.find_window()
    server.wait_for("map and state sent", timeout=30)
    with open(script, "a") as f:
        # fog colour: id 27, an unused byte, then blue, green, red
        f.write("".join("send all 1B 00 %02X 30 20\n" % (i % 256) for i in range(25000)))
        f.write("send all 1B 00 FF 00 FF\n")
        f.write("log flood sent\n")
    server.wait_for("flood sent", timeout=60)
    # One fog redraw took about a millisecond: 25,000 of them in one frame held the loop for
    # half a minute. Now a key is answered while the flood is being taken in.
    start = time.monotonic()
    h.key("F5", window=window)
    client.wait_for("Saved screenshot as", timeout=10)
    answered = time.monotonic() - start

    def magenta_horizon():
        image = h.screenshot(window)
        count = image.count(lambda p: p[0] > 150 and p[2] > 150 and p[1] < 90)
        return image if count > image.width * image.height // 10 else None
    image = harness.wait_until(magenta_horizon, timeout=60, message="the last fog colour on the horizon")
    h.save_debug(image, "magenta_fog")
    harness.check(client.running(), "the client plays on")
    print("F5 answered %.2f s after the flood" % answered)


if __name__ == "__main__":
    harness.main(test_a_fog_flood_leaves_the_frame_loop_answering)
