"""The harness's own parts: pictures, screen capture and window requests on a private Xvfb,
process output and clean-up."""
import os
import sys

import PIL.Image

import harness

# A window of known colours for the screen tests: 64 x 32 inside a 2-pixel grey border at
# (x, y), filled with the first colour and, given a second, with that on its right half.
# It prints a line and exits when asked to close with WM_DELETE_WINDOW.
PROBE = r"""
import sys
from Xlib import X, Xatom, display
name, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
colours = [int(c, 16) for c in sys.argv[4:]]
d = display.Display()
screen = d.screen()
window = screen.root.create_window(x, y, 64, 32, 2, screen.root_depth,
                                   background_pixel=colours[0], border_pixel=0x808080)
if len(colours) > 1:
    window.create_window(32, 0, 32, 32, 0, screen.root_depth, background_pixel=colours[1]).map()
window.set_wm_name(name)
delete = d.intern_atom("WM_DELETE_WINDOW")
window.change_property(d.intern_atom("WM_PROTOCOLS"), Xatom.ATOM, 32, [delete])
window.map()
d.flush()
while True:
    event = d.next_event()
    if event.type == X.ClientMessage and event.data[1][0] == delete:
        print("asked to close", flush=True)
        sys.exit(0)
"""

BLUE, ORANGE, GREY = (0x33, 0x66, 0x99), (0xCC, 0x88, 0x44), (0x80, 0x80, 0x80)


def probe(h, name, x, y, *colours):
    process = h.start("probe", ["-c", PROBE, name, str(x), str(y)] + ["%02x%02x%02x" % c for c in colours],
                      binary=sys.executable)
    return process, h.find_window(name)


def picture(mode, size, values):
    pil = PIL.Image.new(mode, size)
    pil.putdata(values)
    return harness.Image(pil) if mode in harness.Image.CHANNELS else pil


def test_png_read_gives_8bit_samples(h):
    palette = PIL.Image.new("P", (3, 1))
    palette.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255])
    palette.putdata([2, 1, 0])
    cases = [  # label, picture, save options, expected pixels
        ("grey", picture("L", (3, 1), [0, 128, 255]), {}, [(0,), (128,), (255,)]),
        ("grey and alpha", picture("LA", (2, 1), [(10, 200), (30, 0)]), {}, [(10, 200), (30, 0)]),
        ("rgb", picture("RGB", (2, 1), [(1, 2, 3), (250, 128, 0)]), {}, [(1, 2, 3), (250, 128, 0)]),
        ("rgba", picture("RGBA", (1, 2), [(1, 2, 3, 4), (5, 6, 7, 255)]), {}, [(1, 2, 3, 4), (5, 6, 7, 255)]),
        ("palette", palette, {"transparency": bytes([255, 0, 128])},
         [(0, 0, 255, 128), (0, 255, 0, 0), (255, 0, 0, 255)]),
        ("1 bit", picture("1", (4, 1), [255, 0, 0, 255]), {}, [(255,), (0,), (0,), (255,)]),
        ("16 bit", picture("I;16", (3, 1), [0x1234, 0xFFFF, 0x00FF]), {}, [(0x12,), (255,), (0,)]),
    ]
    for label, image, options, expected in cases:
        path = os.path.join(h.temp, label.replace(" ", "_") + ".png")
        if isinstance(image, harness.Image):
            harness.png_write(path, image)
        else:
            image.save(path, "PNG", **options)
        read = harness.png_read(path)
        harness.check_equal((read.channels, read.pixels()), (len(expected[0]), expected), label)
    # Another format is refused, whatever the file is called.
    path = os.path.join(h.temp, "bitmap.png")
    PIL.Image.new("RGB", (2, 2)).save(path, "BMP")
    try:
        harness.png_read(path)
    except Exception:
        pass
    else:
        raise harness.TestFailure("a BMP file read as a PNG")


def test_image_lookups(h):
    # 3 x 2, pixel (x, y) = (10x + y, 100 + y, 7, 200 - x)
    image = picture("RGBA", (3, 2), [(10 * x + y, 100 + y, 7, 200 - x) for y in range(2) for x in range(3)])
    harness.check_equal(image.pixel(2, 1), (21, 101, 7, 198), "pixel (2, 1)")
    harness.check_equal(image.data[:8], bytes([0, 100, 7, 200, 10, 100, 7, 199]), "data of the top row")
    for x, y in ((3, 0), (0, 2), (-1, 0), (0, -1)):
        try:
            image.pixel(x, y)
        except IndexError:
            continue
        raise harness.TestFailure("pixel (%d, %d) of a 3 x 2 picture" % (x, y))
    for rectangle, size, corner in (((1, 0, 5, 5), (2, 2), (10, 100, 7, 199)),
                                    ((-4, -4, 5, 6), (1, 2), (0, 100, 7, 200)),
                                    ((2, 1, 1, 1), (1, 1), (21, 101, 7, 198)),
                                    ((3, 0, 2, 2), (0, 2), None), ((0, 0, 0, 0), (0, 0), None)):
        part = image.crop(*rectangle)
        harness.check_equal((part.width, part.height), size, "crop %s" % (rectangle,))
        if corner:
            harness.check_equal(part.pixel(0, 0), corner, "corner of crop %s" % (rectangle,))
    harness.check_equal(image.rgb().pixel(1, 0), (10, 100, 7), "rgb drops alpha")
    harness.check_equal(picture("L", (1, 1), [9]).rgb().pixel(0, 0), (9, 9, 9), "rgb of grey")
    harness.check_equal(image.count(lambda p: p[1] == 101), 3, "count of the bottom row")
    harness.check_equal(picture("RGB", (3, 1), [(1, 1, 1), (2, 2, 2), (1, 1, 1)]).colors(),
                        {(1, 1, 1), (2, 2, 2)}, "colours")
    # 2 x 2 blocks of a 5 x 3 picture: two cells; the fifth column and third row are left out.
    grey = picture("L", (5, 3), [0, 4, 8, 8, 99, 2, 2, 8, 9, 99, 99, 99, 99, 99, 99])
    harness.check_equal(grey.downscale(2).pixels(), [(2, 2, 2), (8, 8, 8)], "downscale")


def test_picture_differences(h):
    base = picture("RGB", (2, 2), [(10, 10, 10), (20, 20, 20), (30, 30, 30), (40, 40, 40)])
    other = picture("RGB", (2, 2), [(10, 10, 10), (21, 20, 20), (30, 26, 30), (0, 40, 50)])
    for threshold, changed in ((0, 3), (1, 2), (4, 1), (45, 1), (50, 0)):
        harness.check_equal(harness.changed_pixels(base, other, threshold), changed,
                            "pixels differing by more than %d" % threshold)
    # |differences| 1 + 4 + 40 + 10 over 12 samples
    harness.check_equal(round(harness.mean_difference(base, other), 6), round(55 / 12, 6), "mean difference")
    harness.check_equal(harness.mean_difference(base, base), 0.0, "a picture against itself")
    try:
        harness.changed_pixels(base, base.crop(0, 0, 1, 2))
    except ValueError:
        pass
    else:
        raise harness.TestFailure("pictures of different sizes compared")


def test_screenshot_shows_the_window(h):
    _, window = probe(h, "probe-two", 100, 50, BLUE, ORANGE)
    harness.check_equal(h.window_geometry(window), (102, 52, 64, 32), "the inside of the bordered window")
    shot = h.screenshot(window)
    harness.check_equal((shot.width, shot.height, shot.channels), (64, 32, 3), "window shot shape")
    harness.check_equal((shot.pixel(0, 0), shot.pixel(31, 31), shot.pixel(32, 0), shot.pixel(63, 31)),
                        (BLUE, BLUE, ORANGE, ORANGE), "the window's halves")
    harness.check_equal(shot.colors(), {BLUE, ORANGE}, "nothing else in the window")
    screen = h.screenshot()
    harness.check_equal((screen.width, screen.height), (harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT),
                        "screen size")
    harness.check_equal((screen.pixel(101, 52), screen.pixel(102, 52), screen.pixel(166, 83)),
                        (GREY, BLUE, GREY), "border and inside on the screen")
    harness.check(screen.crop(102, 52, 64, 32).data == shot.data, "the window shot is its part of the screen")
    harness.check(h.wait_for_stable_screen(window).data == shot.data, "the settled window")
    # A window partly off the screen: only the visible part.
    _, edge = probe(h, "probe-edge", 990, 700, ORANGE)
    clipped = h.screenshot(edge)
    harness.check_equal((clipped.width, clipped.height, clipped.colors()), (32, 32, {ORANGE}),
                        "the visible part of a window at the screen's edge")


def test_stable_screen_wants_more_than_one_colour(h):
    _, window = probe(h, "probe-one", 300, 300, ORANGE)
    harness.check_equal(h.wait_for_stable_screen(window, uniform_ok=True).colors(), {ORANGE}, "uniform allowed")
    try:
        h.wait_for_stable_screen(window, timeout=1)
    except harness.TestFailure as failure:
        harness.check("did not settle" in str(failure), "failure says so: %s" % failure)
    else:
        raise harness.TestFailure("a window of one colour counted as drawn")


def test_close_window_sends_delete_window(h):
    process, window = probe(h, "probe-close", 200, 200, BLUE)
    h.close_window(window)
    harness.check_equal(process.wait_for("asked to close"), "asked to close", "the request arrives")
    harness.check_equal(process.wait_exit(10), 0, "exit status")
    # The window is gone now: asking it again, or for its place, fails the test.
    for request in (h.close_window, h.window_geometry):
        try:
            request(window)
        except harness.TestFailure:
            continue
        raise harness.TestFailure("%s of a window that is gone" % request.__name__)


def test_process_output_and_exit(h):
    script = ("import sys, time\n"
              "print('first line', flush=True)\n"
              "sys.stderr.write('\\x1b[92mcoloured\\x1b[0m second\\n'); sys.stderr.flush()\n"
              "time.sleep(0.3)\n"
              "print('first line again', flush=True)\n"
              "sys.exit(3)\n")
    p = h.start("python", ["-c", script], binary=sys.executable)
    harness.check_equal(p.wait_for("first line"), "first line", "first match")
    harness.check_equal(p.wait_for("coloured second", stream="stderr"), "coloured second",
                        "colour codes removed")
    harness.check_equal(p.wait_for("first line"), "first line again", "a line matches once")
    harness.check_equal(p.wait_exit(10), 3, "exit status")
    try:
        p.wait_for("never printed", timeout=5)
    except harness.TestFailure as failure:
        harness.check("exited" in str(failure), "failure names the exit: %s" % failure)
    else:
        raise harness.TestFailure("wait_for matched a line never printed")


def test_stop_ends_the_whole_group(h):
    # A child that ignores SIGTERM and a grandchild: both must be gone after stop().
    script = ("import os, signal, subprocess, sys, time\n"
              "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
              "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(60)'])\n"
              "print(child.pid, flush=True)\n"
              "time.sleep(60)\n")
    p = h.start("python", ["-c", script], binary=sys.executable, env={"DISPLAY": h.display})
    grandchild = int(p.wait_for("", regex=False))
    p.stop(timeout=1)

    def gone(pid):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        # A zombie waiting for init counts as gone.
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().split()[2] == "Z"
        except OSError:
            return True

    harness.wait_until(lambda: gone(p.pid) and gone(grandchild), 5, message="group still alive")


def test_a_display_server_that_fails_is_named(h):
    # Stand-ins for Xvfb, first on the PATH: the failure says what each did, and shows its log.
    fakes = os.path.join(h.temp, "fakes")
    os.makedirs(fakes)
    cases = (
        ("echo 'no screens found'; exit 3", "Xvfb exited with status 3"),
        ("echo 'closing'; eval \"exec $2>&-\"; sleep 30", "closed the display descriptor without a number"),
        ("echo 'garbage'; echo abc >&$2; sleep 30", "reported the display 'abc\\n'"),
    )
    path = os.environ["PATH"]
    try:
        os.environ["PATH"] = fakes + os.pathsep + path
        for body, named in cases:
            with open(os.path.join(fakes, "Xvfb"), "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(os.path.join(fakes, "Xvfb"), 0o755)
            with harness.Harness("fake-xvfb") as fake:
                try:
                    fake.display
                except harness.TestFailure as failure:
                    text = str(failure)
                else:
                    raise harness.TestFailure("a display from %r" % body)
                harness.check(named in text, "%r not in %r" % (named, text))
                log = body.split("'")[1]
                harness.check(log in text, "the log %r not in %r" % (log, text))
    finally:
        os.environ["PATH"] = path


if __name__ == "__main__":
    harness.main(test_png_read_gives_8bit_samples, test_image_lookups, test_picture_differences,
                 test_screenshot_shows_the_window, test_stable_screen_wants_more_than_one_colour,
                 test_close_window_sends_delete_window, test_process_output_and_exit,
                 test_stop_ends_the_whole_group, test_a_display_server_that_fails_is_named)
