"""The harness's own parts: PNG and xwd decoding, process output and clean-up, Xvfb."""
import os
import signal
import struct
import sys
import time
import zlib

import harness


def encode_png_with_filters(image, color_type, filters, palette=None):
    """A PNG whose rows use the given filter types in turn (the harness writer uses 0 only)."""
    bpp = image.channels
    stride = image.width * bpp
    raw = bytearray()
    previous = bytearray(stride)
    for row in range(image.height):
        line = image.data[row * stride:(row + 1) * stride]
        kind = filters[row % len(filters)]
        out = bytearray()
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 0:
                predictor = 0
            elif kind == 1:
                predictor = a
            elif kind == 2:
                predictor = b
            elif kind == 3:
                predictor = (a + b) >> 1
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out.append((line[i] - predictor) & 0xFF)
        raw.append(kind)
        raw += out
        previous = line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height,
                                                            8, color_type, 0, 0, 0))
    if palette:
        data += chunk(b"PLTE", palette)
    return data + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def gradient(width, height, channels):
    data = bytearray()
    for y in range(height):
        for x in range(width):
            for c in range(channels):
                data.append((x * 37 + y * 91 + c * 53 + x * y) & 0xFF)
    return harness.Image(width, height, channels, data)


def test_png_decodes_every_filter_and_colour_type(h):
    cases = [(1, 0), (2, 4), (3, 2), (4, 6)]
    for channels, color_type in cases:
        image = gradient(13, 9, channels)
        for filters in ([0], [1], [2], [3], [4], [0, 1, 2, 3, 4]):
            decoded = harness.png_decode(encode_png_with_filters(image, color_type, filters))
            harness.check_equal((decoded.width, decoded.height, decoded.channels),
                                (13, 9, channels), "shape, filters %s" % filters)
            harness.check(decoded.data == image.data,
                          "pixels differ: %d channels, filters %s" % (channels, filters))
    # The writer's output reads back the same.
    image = gradient(7, 5, 4)
    path = h.save_debug(image, "roundtrip")
    harness.check(harness.png_read(path).data == image.data, "png_write/png_read round trip")


def test_png_palette_expands_to_rgba(h):
    palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])
    indices = harness.Image(3, 2, 1, bytes([0, 1, 2, 2, 1, 0]))
    decoded = harness.png_decode(encode_png_with_filters(indices, 3, [0, 2], palette))
    harness.check_equal(decoded.channels, 4, "channels")
    harness.check_equal(decoded.pixel(2, 0), (0, 0, 255, 255), "pixel (2, 0)")
    harness.check_equal(decoded.pixel(2, 1), (255, 0, 0, 255), "pixel (2, 1)")


def test_png_low_bit_depths_unpack(h):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    def png(width, height, depth, color_type, rows, palette=None):
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth,
                                                                color_type, 0, 0, 0))
        if palette:
            data += chunk(b"PLTE", palette)
        raw = b"".join(b"\x00" + bytes(r) for r in rows)
        return data + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")

    # 1-bit grey, 10 wide: 1010000011 then 0101111100.
    grey = harness.png_decode(png(10, 2, 1, 0, [[0b10100000, 0b11000000], [0b01011111, 0b00000000]]))
    harness.check_equal(list(grey.data[:10]), [255, 0, 255, 0, 0, 0, 0, 0, 255, 255], "1-bit row 0")
    harness.check_equal(list(grey.data[10:]), [0, 255, 0, 255, 255, 255, 255, 255, 0, 0], "1-bit row 1")
    # 2-bit palette, 3 wide: indices 2, 1, 0.
    palette = bytes([1, 2, 3, 4, 5, 6, 7, 8, 9])
    indexed = harness.png_decode(png(3, 1, 2, 3, [[0b10010000]], palette))
    harness.check_equal(indexed.pixels(), [(7, 8, 9, 255), (4, 5, 6, 255), (1, 2, 3, 255)], "2-bit palette")


def test_png_rejects_damage(h):
    good = encode_png_with_filters(gradient(4, 4, 3), 2, [1])
    bad_crc = bytearray(good)
    bad_crc[30] ^= 0xFF
    for label, data in (("not png", b"hello"), ("bad crc", bytes(bad_crc)),
                        ("truncated", good[:40])):
        try:
            harness.png_decode(data)
        except Exception:
            continue
        raise harness.TestFailure("damaged PNG accepted: %s" % label)


def test_xwd_screenshot_is_the_screen(h):
    image = h.screenshot()
    harness.check_equal((image.width, image.height), (harness.SCREEN_WIDTH, harness.SCREEN_HEIGHT),
                        "screen size")
    corner = image.crop(10, 20, 30, 40)
    harness.check_equal((corner.width, corner.height), (30, 40), "crop size")
    harness.check_equal(corner.pixel(0, 0), image.pixel(10, 20), "crop origin")


def test_xwd_decodes_both_byte_orders(h):
    width, height = 3, 2
    pixels = [(x * 80, y * 100, 200 - x * 50) for y in range(height) for x in range(width)]
    for byte_order in (0, 1):
        header = struct.pack(">25I", 100, 7, 2, 24, width, height, 0, byte_order, 32, byte_order,
                             32, 32, width * 4, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, 0,
                             width, height, 0, 0, 0)
        body = bytearray()
        for r, g, b in pixels:
            value = (r << 16) | (g << 8) | b
            body += value.to_bytes(4, "little" if byte_order == 0 else "big")
        image = harness.xwd_decode(header + bytes(body))
        harness.check_equal(image.pixels(), pixels, "byte order %d" % byte_order)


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


if __name__ == "__main__":
    harness.main(test_png_decodes_every_filter_and_colour_type, test_png_palette_expands_to_rgba,
                 test_png_low_bit_depths_unpack,
                 test_png_rejects_damage, test_xwd_screenshot_is_the_screen,
                 test_xwd_decodes_both_byte_orders, test_process_output_and_exit,
                 test_stop_ends_the_whole_group)
