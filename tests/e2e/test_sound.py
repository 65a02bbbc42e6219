"""test_sound.py - the client's sound end to end against our local server.

With OpenAL Soft's wave backend the client writes everything it mixes to a file, read here
while the game runs: joining plays its sound, a tool switch is heard, the volume keys turn
the game silent and back. With no usable audio device the client logs one line and plays
the game silently.
"""

import os
import struct

import harness
from harness import check, wait_until

from hud_pictures import W, H, choose_first_team_and_weapon

NO_DEVICE = "Could not open sound device!"


def start(h, env):
    run = h.prepare_run(settings={"client": {"xres": str(W), "yres": str(H), "vol": "10"}})
    server, port = h.start_server()
    game = h.start("korvane", args=["-brv://127.0.0.1:%d" % port], cwd=run, env=env)
    game.wait_for("Connection to", timeout=30)
    window = h.find_window()
    return server, game, window


def join(h, server, window):
    choose_first_team_and_weapon(h, window)
    server.wait_for("joined team 0 with weapon 0")


class WaveOutput:
    """The wave backend's output file, 16-bit stereo after a 44-byte header, read as it grows."""

    def __init__(self, path):
        self.path = path

    def frames(self):
        try:
            return max(0, (os.path.getsize(self.path) - 44) // 4)
        except OSError:
            return 0

    def wait_frames(self, count):
        start = self.frames()
        wait_until(lambda: self.frames() >= start + count, timeout=20, message="the wave output stalled")

    def peak(self, first, last):
        """The largest absolute sample of frames first..last (both channels)."""
        with open(self.path, "rb") as f:
            f.seek(44 + first * 4)
            data = f.read(max(0, last - first) * 4)
        count = len(data) // 2
        samples = struct.unpack("<%dh" % count, data[:count * 2])
        return max((abs(s) for s in samples), default=0)


def test_the_game_is_heard_and_the_volume_keys_work(h):
    out = WaveOutput(os.path.join(h.temp, "out.wav"))
    conf = os.path.join(h.temp, "alsoft.conf")
    with open(conf, "w") as f:
        f.write("[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = 22050\ndither = false\n"
                "[wave]\nfile = %s\n" % out.path)
    server, game, window = start(h, {"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": "wave"})
    wait_until(lambda: out.frames() > 0, message="the wave backend never wrote")
    check(NO_DEVICE not in game.stdout_text() + game.stderr_text(), "the wave device opened")

    # The state message that starts the game plays its tune.
    before_join = out.frames()
    join(h, server, window)
    out.wait_frames(22050)
    check(out.peak(before_join, out.frames()) > 300, "nothing heard around joining")
    # Let the spawn and landing sounds fade.
    out.wait_frames(22050 * 2)

    # Volume down ten times: the master volume reaches 0 and every sound is silent.
    for _ in range(10):
        h.key("KP_Subtract", window=window)
    game.wait_for("Volume: 0")
    silent_from = out.frames() + 4096
    h.key("2", window=window)
    out.wait_frames(22050)
    silent_to = out.frames()
    peak = out.peak(silent_from, silent_to)
    check(peak == 0, "sound at volume 0 (peak %d)" % peak)

    # Back to 5: the next tool switch is heard.
    for _ in range(5):
        h.key("KP_Add", window=window)
    game.wait_for("Volume: 5")
    heard_from = out.frames()
    h.key("1", window=window)
    out.wait_frames(22050)
    check(out.peak(heard_from, out.frames()) > 300, "the tool switch was not heard at volume 5")
    check(game.running(), "client still running")


def test_without_a_device_the_game_runs_silently(h):
    server, game, window = start(h, {"ALSOFT_DRIVERS": "nothing_that_opens"})
    game.wait_for(NO_DEVICE)
    join(h, server, window)
    # Switching tools and the volume keys call into the disabled module.
    h.key("2", window=window)
    h.key("KP_Subtract", window=window)
    game.wait_for("Volume: 9")
    check(game.running(), "client still running")
    log = game.stdout_text() + game.stderr_text()
    check(log.count(NO_DEVICE) == 1, "the missing device is logged once, not %d times" % log.count(NO_DEVICE))
    others = [line for line in log.splitlines() if "sound.cpp" in line and NO_DEVICE not in line]
    check(not others, "no other sound line without a device: %s" % others)


if __name__ == "__main__":
    harness.main(test_the_game_is_heard_and_the_volume_keys_work, test_without_a_device_the_game_runs_silently)
