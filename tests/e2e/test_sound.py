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


def start(h, env, volume="10"):
    client = {"xres": str(W), "yres": str(H)}
    if volume is not None:
        client["vol"] = volume
    run = h.prepare_run(settings={"client": client})
    server, port = h.start_server()
    game = h.start("korvane", args=["-brv://127.0.0.1:%d" % port], cwd=run, env=env)
    game.wait_for("Connection to", timeout=30)
    window = h.find_window()
    return run, server, game, window


def join(h, server, window):
    choose_first_team_and_weapon(h, window)
    server.wait_for("joined team 0 with weapon 0")


def wave_chunks(data):
    """The (name, offset of its body, declared size) of each chunk of a RIFF file's start."""
    chunks, at = [], 12
    while at + 8 <= len(data):
        name, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        chunks.append((name, at + 8, size))
        if name == b"data":
            break
        at += 8 + size + (size & 1)
    return chunks


class WaveOutput:
    """The wave backend's output file, 16-bit stereo after its header, read as it grows."""

    def __init__(self, path):
        self.path = path
        self.start = None
        self.process = None  # the client writing it, once started


    def data_start(self):
        if self.start is None:
            try:
                with open(self.path, "rb") as f:
                    head = f.read(256)
            except OSError:
                return None
            data = [offset for name, offset, _ in wave_chunks(head) if name == b"data"]
            self.start = data[0] if data else None
        return self.start

    def frames(self):
        start = self.data_start()
        if start is None:
            return 0
        try:
            return max(0, (os.path.getsize(self.path) - start) // 4)
        except OSError as error:
            # Seen before: only something outside the client removes it (OpenAL Soft opens it
            # once, with the device).
            raise harness.TestFailure("the wave output %s is gone: %s" % (self.path, error))

    def wait_frames(self, count):
        start = self.frames()

        def grown():
            # The client's mixer thread writes in real time while the client runs.
            if self.process is not None and not self.process.running():
                raise harness.TestFailure("the client exited (status %s) while its sound was awaited" %
                                          self.process.popen.returncode)
            return self.frames() >= start + count
        wait_until(grown, timeout=20, message="the wave output stalled")

    def peak(self, first, last):
        """The largest absolute sample of frames first..last (both channels)."""
        with open(self.path, "rb") as f:
            f.seek(self.data_start() + first * 4)
            data = f.read(max(0, last - first) * 4)
        count = len(data) // 2
        samples = struct.unpack("<%dh" % count, data[:count * 2])
        return max((abs(s) for s in samples), default=0)


def wave_backend(h):
    """The wave output and the environment that sends the client's sound there."""
    out = WaveOutput(os.path.join(h.temp, "out.wav"))
    conf = os.path.join(h.temp, "alsoft.conf")
    with open(conf, "w") as f:
        f.write("[general]\ndrivers = wave\nsample-type = int16\nchannels = stereo\nfrequency = 22050\ndither = false\n"
                "[wave]\nfile = %s\n" % out.path)
    return out, {"ALSOFT_CONF": conf, "ALSOFT_DRIVERS": "wave"}


def test_the_game_is_heard_and_the_volume_keys_work(h):
    out, env = wave_backend(h)
    run, server, game, window = start(h, env)
    out.process = game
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


def test_a_first_run_is_heard_and_keeps_its_volume(h):
    """A run folder as the play command first makes it (its own config.ini, no volume set by
    the test): a shot is heard, the volume keys' volume is in config.ini at once, and on the
    way out the device is closed, so the wave file's header gives its true sizes."""
    out, env = wave_backend(h)
    run, server, game, window = start(h, env, volume=None)
    out.process = game
    join(h, server, window)
    game.wait_for("joined the game as player 0", timeout=30)
    # Let the tune of the join and the landing fade.
    out.wait_frames(22050 * 3)
    quiet_from = out.frames()
    out.wait_frames(11025)
    quiet = out.peak(quiet_from, out.frames())
    shot_from = out.frames()
    h.mouse_down(1)
    out.wait_frames(11025)
    h.mouse_up(1)
    shot = out.peak(shot_from, out.frames())
    check(shot > 1000 and shot > 4 * quiet, "a shot is heard at the first run's volume: peak %d, %d before" % (shot, quiet))

    volume = lambda: h.read_config(run).get("client", {}).get("vol")
    first = int(volume())
    check(first > 0, "a new config.ini has a volume that is heard, not %d" % first)
    for _ in range(2):
        h.key("KP_Subtract", window=window)
    game.wait_for("Volume: %d" % (first - 2))
    wait_until(lambda: volume() == str(first - 2), message="config.ini holds the volume the keys set")

    h.close_window(window)
    check(game.wait_exit(timeout=30) == 0, "the client ends normally")
    with open(out.path, "rb") as f:
        data = f.read()
    riff_size, = struct.unpack_from("<I", data, 4)
    chunk = [(offset, size) for name, offset, size in wave_chunks(data) if name == b"data"]
    check(chunk, "the wave file has a data chunk")
    offset, data_size = chunk[0]
    check((riff_size, data_size) == (len(data) - 8, len(data) - offset),
          "the wave file's header gives its sizes: %d and %d for %d bytes" % (riff_size, data_size, len(data)))


def test_without_a_device_the_game_runs_silently(h):
    run, server, game, window = start(h, {"ALSOFT_DRIVERS": "nothing_that_opens"})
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
    harness.main(test_the_game_is_heard_and_the_volume_keys_work, test_a_first_run_is_heard_and_keeps_its_volume,
                 test_without_a_device_the_game_runs_silently)
