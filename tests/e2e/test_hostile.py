"""Our server against a hostile client over real sockets: each cheat of korvane_hostile is
tried in turn and refused (the client disconnected where the server sees malice), while two
honest korvane_bot players keep their slots, chat with each other and leave in good order.
The server's log stays a few hundred lines through 600,000 junk messages."""
import re

import harness

# (cheat, arguments, the server's answer as the hostile client saw it)
CHEATS = [
    ("gun-destroy", ["--count", "300", "--seconds", "1"], r"accepted=0 "),
    ("block-line", ["--count", "300", "--seconds", "1"], r"accepted=0 "),
    ("speed", ["--seconds", "1"], r"corrections=\d+ moved=(\d+)\.\d reason=10"),
    ("change", ["--seconds", "8"], r"kill_type=6 respawn_ms=(\d+) weapon=2"),
    ("junk", ["--count", "600000", "--seconds", "5"], r"reason=10"),
    ("chat", ["--count", "20000", "--seconds", "3"], r"reason=10"),
    ("hold-slots", ["--count", "40", "--seconds", "3"], r"refused=36 dropped=0 held=4"),
]


def test_cheats_are_refused_and_honest_players_play_on(h):
    server, port = h.start_server(["--respawn", "2"])
    honest = []
    for name, team, chat in (("Honest1", "0", []), ("Honest2", "1", ["--chat", "good game"])):
        bot = h.start("korvane_bot", ["--port", str(port), "--name", name, "--team", team, "--stay", "40"] + chat)
        bot.wait_for("joined", timeout=30)
        honest.append(bot)
    honest[0].wait_for("chat 0 1: good game", timeout=10)

    for cheat, args, answer in CHEATS:
        hostile = h.start("korvane_hostile", ["--port", str(port), "--cheat", cheat] + args)
        line = hostile.wait_for("result " + cheat, timeout=60)
        m = re.search(answer, line)
        harness.check(m is not None, "%s: the server's answer %r matches %r" % (cheat, line, answer))
        if cheat == "speed":
            # One second of reports 1.5 blocks apart every 10 ms: no further than a sprint.
            harness.check(int(m.group(1)) <= 14, "speed: moved %s blocks in a second" % m.group(1))
        if cheat == "change":
            harness.check(int(m.group(1)) >= 1900, "change: the new weapon only with the respawn")
        harness.check_equal(hostile.wait_exit(30), 0, "%s: the hostile client ran its cheat" % cheat)

    for bot in honest:
        harness.check(bot.running(), "an honest player is still in the game")
        harness.check(not any(l.startswith("disconnected") for l in bot.lines(stream="stdout")),
                      "the server never disconnected an honest player")
    server.wait_for("disconnected with reason 10: too many invalid messages")
    server.wait_for("disconnected with reason 10: corrected too often")
    server.wait_for(r"more lines 'too short'", regex=False)
    lines = server.lines()
    harness.check(len(lines) < 2000, "the server's log stays short: %d lines" % len(lines))
    for bot in honest:
        bot.stop(timeout=10)


if __name__ == "__main__":
    harness.main(test_cheats_are_refused_and_honest_players_play_on)
