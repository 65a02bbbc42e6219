#!/usr/bin/env python3
"""An independent model of the player movement rules, written from the rules themselves and
not from the C++ code, used to work out the expected end state of the scripted run in
tests/unit/player_test.cpp (PlayerScript.MixedFrameTimesOverTheStepAndTheWall) and the
expected runs of tests/unit/player_review_test.cpp.

Every value is a float32: each arithmetic result is rounded to single precision with
struct, which gives exactly the IEEE single result for + - * / because a double holds more
than twice the bits of a single. Run it to print the expected values:
    python3 tests/model/player_model.py
or, as the test command does, to check that the test expects exactly these values:
    python3 tests/model/player_model.py --check tests/unit/player_test.cpp
The check also covers the landing table of PlayerPhysics.LandingThresholds: for each row's
incoming speed it steps the model once and compares the fall speed and the horizontal
velocity the row states. And it steps the random runs of tests/unit/player_review_test.cpp
(living bodies and corpses on rough ground, every sound) and compares their table, which
is written with
    python3 tests/model/player_model.py --write-review tests/unit/player_review_runs.inc
and checked, with the scripted test, by
    python3 tests/model/player_model.py --check tests/unit/player_test.cpp tests/unit/player_review_runs.inc
"""
import re
import struct
import sys


def f(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


# ---- the fixture maps (world frame: x, height y, z) -------------------------------------
FLOOR = set()                               # PlayerPhysics: the floor alone
SCRIPT = set()                              # PlayerScript: the floor, a step and a wall
for x in range(64):
    for z in range(64):
        FLOOR.add((x, 30, z))
        SCRIPT.add((x, 30, z))
        if x >= 30:
            SCRIPT.add((x, 31, z))          # a one-block step at x = 30
        if 40 <= x < 42:
            SCRIPT.add((x, 32, z))          # a two-block wall at x = 40
            SCRIPT.add((x, 33, z))
solid = SCRIPT


def clip(x, y, z):
    """Solidity of a physics-frame point (z down)."""
    if not (0.0 <= x < 512.0 and 0.0 <= y < 512.0):
        return True
    if z < 0.0:
        return False
    k = int(z)
    if k == 63:
        k = 62
    if k > 63:
        return True
    return (int(x), 63 - k, int(y)) in solid


C = {name: f(value) for name, value in {
    'half': 0.45, 'h_stand': 0.9, 'm_stand': 1.35, 'h_crouch': 0.45, 'm_crouch': 0.9,
    'step': 0.9, 'low': -1.36, 'climb_top': 0.35, 'climb_low': -2.36, 'jump': -0.36,
    'air': 0.1, 'crouch': 0.3, 'slow': 0.5, 'sprint': 1.3, 'diag': 0.70710677,
    'land': 0.24, 'hurt': 0.58, 'bounce': 0.36, 'eye_window': -0.25, 'eye_rate': 4.0, 'quarter': 0.25,
}.items()}


class Player:
    def __init__(self):
        self.pos = [0.0, 0.0, 0.0]
        self.vel = [0.0, 0.0, 0.0]
        self.ori = [0.0, 0.0, 0.0]
        self.eye = [0.0, 0.0, 0.0]
        self.bits = 0
        self.buttons = 0
        self.tool = 0
        self.alive = 1
        self.jump_request = 0
        self.airborne = 0
        self.wade = 0
        self.climb_time = 0.0
        self.step_sound_time = 0.0
        self.step_time = 0.0
        self.step_phase = 0
        self.sounds = []                        # (sound, x, y, z, local, owner), world frame


# Sounds by the order of the eight-entry table and the five before it; a footstep is told
# apart only as a plain or a wading step, as its entry within the four is random.
JUMP, WATERJUMP, LAND, WATERLAND, FALLHURT, STEP, WADE_STEP = range(7)


def world_to_physics(p):
    p.pos = [p.pos[0], p.pos[2], f(63.0 - p.pos[1])]
    p.eye = [p.eye[0], p.eye[2], f(63.0 - p.eye[1])]
    p.vel = [p.vel[0], p.vel[2], -p.vel[1]]
    p.ori = [p.ori[0], p.ori[2], -p.ori[1]]


def physics_to_world(p):
    p.pos = [p.pos[0], f(63.0 - p.pos[2]), p.pos[1]]
    p.eye = [p.eye[0], f(63.0 - p.eye[2]), p.eye[1]]
    p.vel = [p.vel[0], -p.vel[2], p.vel[1]]
    p.ori = [p.ori[0], -p.ori[2], p.ori[1]]


def column_free(pts, nz, top, low):
    """Probes at heights nz + t, t = top, top - 0.9, ... down to low, at each point."""
    t = top
    while t >= low:
        z = f(nz + t)
        for (a, b) in pts:
            if clip(a, b, z):
                return False
        t = f(t - C['step'])
    return True


def box_move(p, dt, now):
    fr = f(dt * 32.0)
    crouch = bool(p.bits & 0x20)
    h = C['h_crouch'] if crouch else C['h_stand']
    m = C['m_crouch'] if crouch else C['m_stand']
    climb_ok = (not crouch) and p.ori[2] < 0.5 and not (p.bits & 0x80)
    x, y, z = p.pos
    nx = f(x + f(p.vel[0] * fr))
    ny = f(y + f(p.vel[1] * fr))
    nz = f(z + h)
    climb = False

    sx = -C['half'] if p.vel[0] < 0 else C['half']
    pts = [(f(nx + sx), f(y - C['half'])), (f(nx + sx), f(y + C['half']))]
    if column_free(pts, nz, m, C['low']):
        x = nx
    elif climb_ok and column_free(pts, nz, C['climb_top'], C['climb_low']):
        x = nx
        climb = True
    else:
        p.vel[0] = 0.0

    sy = -C['half'] if p.vel[1] < 0 else C['half']
    pts = [(f(x - C['half']), f(ny + sy)), (f(x + C['half']), f(ny + sy))]
    if column_free(pts, nz, m, C['low']):
        y = ny
    elif climb:
        pass
    elif climb_ok and column_free(pts, nz, C['climb_top'], C['climb_low']):
        y = ny
        climb = True
    else:
        p.vel[1] = 0.0

    if climb:
        p.vel[0] = f(p.vel[0] * 0.5)
        p.vel[1] = f(p.vel[1] * 0.5)
        p.climb_time = now
        nz = f(nz - 1.0)
        m = f(-1.35)
    else:
        if p.vel[2] < 0:
            m = -m
        nz = f(nz + f(p.vel[2] * fr))

    p.airborne = 1
    probe = f(nz + m)
    corners = [(f(x - C['half']), f(y - C['half'])), (f(x - C['half']), f(y + C['half'])),
               (f(x + C['half']), f(y - C['half'])), (f(x + C['half']), f(y + C['half']))]
    if any(clip(a, b, probe) for (a, b) in corners):
        if p.vel[2] >= 0:
            p.airborne = 0
            p.wade = 1 if z > 61.0 else 0
        p.vel[2] = 0.0
    else:
        z = f(nz - h)
    p.pos = [x, y, z]

    p.eye = list(p.pos)
    if f(p.climb_time - now) > C['eye_window'] and not crouch:
        p.eye[2] = f(p.eye[2] + f(f(f(p.climb_time - now) + C['quarter']) * C['eye_rate']))


def step(p, dt, now, local=False, owner=-1):
    """One step; the record is in the world frame before and after."""
    if not p.alive:
        corpse_step(p, dt)
        return
    start = list(p.pos)
    world_to_physics(p)
    if p.jump_request:
        p.sounds.append((WATERJUMP if p.wade else JUMP, start[0], start[1], start[2], local, -1))
        p.jump_request = 0
        p.vel[2] = C['jump']
    if p.airborne:
        mult = C['air']
    elif p.bits & 0x20:
        mult = C['crouch']
    elif (p.buttons & 0x02 and p.tool == 2) or p.bits & 0x40:
        mult = C['slow']
    elif p.bits & 0x80:
        mult = C['sprint']
    else:
        mult = 1.0
    a = f(dt * mult)
    if (p.bits & 0x03) and (p.bits & 0x0C):
        a = f(a * C['diag'])
    ox, oy = p.ori[0], p.ori[1]
    if p.bits & 0x01:
        p.vel[0] = f(p.vel[0] + f(ox * a))
        p.vel[1] = f(p.vel[1] + f(oy * a))
    elif p.bits & 0x02:
        p.vel[0] = f(p.vel[0] - f(ox * a))
        p.vel[1] = f(p.vel[1] - f(oy * a))
    length = f(f(f(ox * ox) + f(oy * oy)) ** 0.5)
    if p.bits & 0x04:
        p.vel[0] = f(p.vel[0] - f(f(-oy / length) * a))
        p.vel[1] = f(p.vel[1] - f(f(ox / length) * a))
    elif p.bits & 0x08:
        p.vel[0] = f(p.vel[0] + f(f(-oy / length) * a))
        p.vel[1] = f(p.vel[1] + f(f(ox / length) * a))
    p.vel[2] = f(f(p.vel[2] + dt) / f(dt + 1.0))
    fall = p.vel[2]
    if p.wade:
        div = f(f(6.0 * dt) + 1.0)
    elif p.airborne:
        div = f(dt + 1.0)
    else:
        div = f(f(4.0 * dt) + 1.0)
    p.vel[0] = f(p.vel[0] / div)
    p.vel[1] = f(p.vel[1] / div)
    box_move(p, dt, now)
    if fall > C['land'] and p.vel[2] == 0.0:
        p.vel[0] = f(p.vel[0] * 0.5)
        p.vel[1] = f(p.vel[1] * 0.5)
        sound = FALLHURT if fall > C['hurt'] else WATERLAND if p.wade else LAND
        p.sounds.append((sound, p.pos[0], f(63.0 - p.pos[2]), p.pos[1], local, -1))
    physics_to_world(p)
    if p.bits & 0x0F:
        t = f(0.3846154) if p.bits & 0x80 else 0.5
        speed = f(f(p.vel[0] * p.vel[0]) + f(p.vel[2] * p.vel[2]))
        if f(now - p.step_sound_time) > t and speed > 0.015625 and not p.airborne:
            p.sounds.append((WADE_STEP if p.wade else STEP, p.pos[0], p.pos[1], p.pos[2], local, owner))
            p.step_sound_time = now
        if f(now - p.step_time) > t:
            p.step_time = now
            p.step_phase ^= 1


def corpse_step(p, dt):
    """A dead body falls as a point and bounces off what it would enter (world frame)."""
    p.vel[1] = f(p.vel[1] - dt)
    n = [f(p.pos[i] + f(f(p.vel[i] * dt) * 32.0)) for i in range(3)]
    if (int(n[0]), int(n[1]), int(n[2])) not in solid:
        p.pos = n
    else:
        p.vel = [f(C['bounce'] * p.vel[0]), f(-C['bounce'] * p.vel[1]), f(C['bounce'] * p.vel[2])]


# ---- the script, shared with the C++ test ----------------------------------------------
FRAME_TIMES = [f(1 / 60), f(1 / 30), f(1 / 144), f(0.05)]


def script():
    """(dt, move bits, jump) per frame."""
    frames = []
    for i in range(40):                       # drop onto the floor
        frames.append((FRAME_TIMES[i % 4], 0x00, False))
    for i in range(150):                      # walk along +x, over the step, to the wall
        frames.append((FRAME_TIMES[i % 4], 0x01, i == 20))
    for i in range(24):                       # press into the wall while strafing right
        frames.append((FRAME_TIMES[(i + 1) % 4], 0x09, False))
    return frames


def run():
    p = Player()
    p.pos = [20.5, 34.0, 20.5]
    p.eye = list(p.pos)
    p.ori = [1.0, 0.0, 0.0]
    now_seconds = 100.0                       # the clock, in double like the window timer
    for dt, bits, jump in script():
        now_seconds += dt
        now = f(now_seconds)
        p.bits = bits
        if jump:
            p.jump_request = 1
        step(p, dt, now)
    return p


def landing(v0, wade):
    """One step of a body falling in at v0 onto the floor (or onto the map bottom, where
    nothing is below it in the fixture map): the fall speed and the velocity after it."""
    dt = FRAME_TIMES[0]
    p = Player()
    x = 105.5 if wade else 30.5
    p.pos = [x, f(63.0 - f(61.74 if wade else 30.74)), x]
    p.eye = list(p.pos)
    p.ori = [1.0, 0.0, 0.0]
    p.vel = [f(0.2), -f(v0), 0.0]
    p.airborne = 1
    fall = f(f(f(v0) + dt) / f(dt + 1.0))
    global solid
    solid = FLOOR
    step(p, dt, f(100.0))
    solid = SCRIPT
    return fall, p


def check_landing(text):
    """The rows of the landing table: fall speed, velocity x, and a landing at all."""
    body = text[text.index('PlayerPhysics, LandingThresholds'):]
    body = body[:body.find('\nTEST')]
    rows = re.findall(r'\{(-?[0-9.]+)f, (-?[0-9.]+)f, ([01]), (-?[0-9.]+)f, ', body)
    wrong = []
    for v0, fall, wade, vx in rows:
        got_fall, p = landing(float(v0), int(wade))
        if got_fall != f(float(fall)):
            wrong.append('landing at %s: the test states fall %s, the model gives %.9g' % (v0, fall, got_fall))
        if p.vel[0] != f(float(vx)) or p.airborne or p.vel[1] != 0.0 or p.wade != int(wade):
            wrong.append('landing at %s wade %s: the test expects vx %s, the model gives %.9g (airborne %d wade %d)'
                         % (v0, wade, vx, p.vel[0], p.airborne, p.wade))
    if len(rows) < 9:
        wrong.append('the landing table has %d rows, fewer than the 9 expected' % len(rows))
    return rows, wrong


# ---- the review runs, shared with tests/unit/player_review_test.cpp ----------------------
# Ground over x, z 100..160: heights 8..12 in steps of one (so step-ups and walls), with pits
# of bottom water (nothing in the column) and a few low ceilings.
REVIEW = set()
for x in range(100, 160):
    for z in range(100, 160):
        ground = ((x // 5) * 7 + (z // 4) * 3) % 5 + 8
        if (x // 6 + z // 6) % 7 == 0:
            continue
        for y in range(ground - 2, ground + 1):
            REVIEW.add((x, y, z))
        if (x * 13 + z * 7) % 23 == 0:
            REVIEW.add((x, ground + 3 + x % 2, z))

REVIEW_FRAME_TIMES = [f(1 / 60), f(1 / 144), f(1 / 30), f(0.05), f(0.0123), f(1 / 240)]
REVIEW_RUNS, REVIEW_FRAMES = 120, 240


class Lcg:
    """The runs' inputs: a 32-bit linear congruential generator, its top 24 bits."""
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8


def fnv(h, data):
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def frame_digest(h, p, sounds):
    """The state after a frame and the frame's sounds, folded into the run's digest."""
    floats = p.pos + p.eye + p.vel + [p.climb_time, p.step_sound_time, p.step_time]
    h = fnv(h, struct.pack('<12f', *floats))
    h = fnv(h, bytes([p.airborne, p.wade, p.step_phase, p.jump_request]))
    for sound, x, y, z, local, owner in sounds:
        h = fnv(h, struct.pack('<i3fBi', sound, x, y, z, 1 if local else 0, owner))
    return h


def review_runs():
    """Each run's digest, end state and count of each sound."""
    global solid
    solid = REVIEW
    g = Lcg(17)
    out = []
    for run in range(REVIEW_RUNS):
        p = Player()
        p.alive = 1 if run % 10 != 9 else 0
        p.pos = [f(100.5 + f(g.next() % 5900 / 100.0)), f(14.0 + f(g.next() % 300 / 100.0)),
                 f(100.5 + f(g.next() % 5900 / 100.0))]
        p.eye = list(p.pos)
        if not p.alive:
            p.vel = [f((g.next() % 200 - 100) / 300.0), f(0.2), f((g.next() % 200 - 100) / 300.0)]
        p.airborne = 1
        p.tool = g.next() % 4
        owner = 3 if run % 3 == 0 else 7
        local = owner == 3 and run % 2 == 1      # the local player's id is 3
        clock = 500.0 + run
        h = 0xCBF29CE484222325
        counts = [0] * 7
        for frame in range(REVIEW_FRAMES):
            if frame % 17 == 0:
                a, b = g.next(), g.next()
                p.bits = a & (b | 0x9F) & 0xFF
                p.buttons = g.next() % 4
                o = [g.next() % 201 - 100 for _ in range(3)]
                if o[0] == 0 and o[2] == 0:
                    o[0] = 1
                length = f(f(f(f(f(o[0] * o[0]) + f(o[1] * o[1])) + f(o[2] * o[2]))) ** 0.5)
                p.ori = [f(v / length) for v in o]
            if frame % 23 == 5 and not p.airborne:
                p.jump_request = 1
            dt = REVIEW_FRAME_TIMES[(frame + run) % 6]
            clock += dt
            now = f(clock)
            p.sounds = []
            step(p, dt, now, local, owner)
            for sound in p.sounds:
                counts[sound[0]] += 1
            h = frame_digest(h, p, p.sounds)
        out.append((h, p, counts))
    solid = SCRIPT
    return out


def review_table():
    """The runs as the C++ table the review test includes."""
    lines = ['// Written by tests/model/player_model.py --write-review; the test command checks it.',
             '// digest, pos, eye, velocity, climb, step sound and step times, airborne, wade, step',
             '// phase, then the count of each sound: jump, water jump, land, water land, fall hurt,',
             '// step, wading step.']
    def literal(v):
        text = '%.9g' % v
        return text + ('f' if '.' in text or 'e' in text else '.0f')
    for h, p, counts in review_runs():
        values = p.pos + p.eye + p.vel + [p.climb_time, p.step_sound_time, p.step_time]
        lines.append('{0x%016XULL, {%s}, %d, %d, %d, {%s}},' % (
            h, ', '.join(literal(v) for v in values), p.airborne, p.wade, p.step_phase,
            ', '.join(str(c) for c in counts)))
    return '\n'.join(lines) + '\n'


def check(path):
    """Exit status 1 unless the tests' expectations are the model's values."""
    p = run()
    got = {'airborne': p.airborne, 'wade': p.wade, 'step_phase': p.step_phase,
           'climb_time': p.climb_time, 'step_time': p.step_time}
    for name, values in (('pos', p.pos), ('velocity', p.vel), ('eye', p.eye)):
        for axis, value in zip('xyz', values):
            got['%s.%s' % (name, axis)] = value
    with open(path) as source:
        text = source.read()
    body = text[text.index('MixedFrameTimesOverTheStepAndTheWall'):]
    body = body[:body.find('\nTEST')]
    want = dict(re.findall(r'EXPECT_EQ\(p\.([a-z_.]+), (-?[0-9.]+)f?\)', body))
    wrong = ['%s: the test expects %s, the model gives %.9g' % (k, want.get(k), v)
             for k, v in sorted(got.items()) if k not in want or f(float(want[k])) != f(v)]
    rows, landing_wrong = check_landing(text)
    for line in wrong + landing_wrong:
        print(line)
    print('%d of %d values agree' % (len(got) - len(wrong), len(got)))
    print('%d landing rows, %d disagree' % (len(rows), len(landing_wrong)))
    return 1 if wrong or landing_wrong else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--write-review':
        with open(sys.argv[2], 'w') as out:
            out.write(review_table())
        return
    if len(sys.argv) == 4 and sys.argv[1] == '--check':
        status = check(sys.argv[2])
        with open(sys.argv[3]) as table:
            same = table.read() == review_table()
        print('the review runs %s' % ('agree' if same else 'differ from tests/model/player_model.py --write-review'))
        sys.exit(status or (0 if same else 1))
    if len(sys.argv) == 3 and sys.argv[1] == '--check':
        sys.exit(check(sys.argv[2]))
    p = run()
    print('pos      %.9g %.9g %.9g' % tuple(p.pos))
    print('velocity %.9g %.9g %.9g' % tuple(p.vel))
    print('eye      %.9g %.9g %.9g' % tuple(p.eye))
    print('airborne %d wade %d step_phase %d' % (p.airborne, p.wade, p.step_phase))
    print('climb_time %.9g step_time %.9g' % (p.climb_time, p.step_time))


if __name__ == '__main__':
    main()
