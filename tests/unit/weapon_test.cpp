// Weapons and tools: spread, reloading, firing and its reports, recoil, the spade, block
// placement, the overcooked grenade and the simulated shots of others; and the hit mask of
// the drawn body. Expected values are worked out by hand from the rules (the generator's
// first draws from seed 1 are 41, 18467, 6334, 26500, 19169, 15724, ...).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "box.h"
#include "camera.h"
#include "file.h"
#include "hud.h"
#include "map.h"
#include "map_fixture.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "network_packets.h"
#include "player.h"
#include "sound.h"
#include "weapon.h"

namespace {

// The clock of every test. SetUp hands it to the player code through read_test_time, and it moves
// only when a test calls advance, so each delay can be checked to a hundredth of a second.
double test_time = 100.0;
double read_test_time() { return test_time; }

// One packet as it reached the send hook. The id is kept apart from the body, so body[0] is the
// first byte after the id; packets fed to network_dispatch carry the id in front instead.
struct Sent {
    uint8_t id;
    std::vector<uint8_t> body;
};
std::vector<Sent> sent;
// Copies the bytes, because the list is read long after the sending call has returned.
void record_send(uint8_t id, const uint8_t* body, size_t length)
{
    sent.push_back({id, std::vector<uint8_t>(body, body + length)});
}

// One sound request. The record is compared by address, so a test names a sound by the global it
// expects.
struct Heard {
    sound_wav* record;
    bool local;
    Vec3 at;
    int owner;
};
std::vector<Heard> heard;
// One burst of particles; the arguments that no test looks at are dropped.
struct Thrown {
    uint32_t color;
    Vec3 at;
    float speed;
    int count;
};
std::vector<Thrown> thrown;
int casings = 0;
std::vector<Vec3> tracer_velocities;

// The effects are filled in by position: sound, particles, casing, tracer. The lambdas capture
// nothing and write to the lists above, which is why SetUp has to empty those lists for each test.
// Of a tracer only the velocity is kept, not where it starts.
WeaponEffects recorders()
{
    return {
        [](sound_wav* r, bool local, Vec3 at, int owner) { heard.push_back({r, local, at, owner}); },
        [](uint32_t color, float x, float y, float z, float speed, float, int count, float, float) {
            thrown.push_back({color, {x, y, z}, speed, count});
        },
        [](const PlayerRecord&) { casings++; },
        [](uint8_t, float, float, float, float vx, float vy, float vz) { tracer_velocities.push_back({vx, vy, vz}); },
    };
}

// Adds each comparison as 0 or 1, so packets of other kinds in between do not disturb the count.
int count_sent(uint8_t id)
{
    int n = 0;
    for (const Sent& s : sent)
        n += s.id == id;
    return n;
}

int count_heard(sound_wav* record)
{
    int n = 0;
    for (const Heard& h : heard)
        n += h.record == record;
    return n;
}

// The body models with the sizes and pivots of the game's own (voxels of 0.1).
struct BodyModels {
    // The hit test works on these global models, so the fixture overwrites them in place. The same
    // index is used in saved, which ties each model to its copy.
    kv6_model* models[6] = {&model_playerhead, &model_playertorso, &model_playertorsoc,
                            &model_playerarms, &model_playerleg, &model_playerlegc};
    kv6_model saved[6];
    // The copies must be taken before the first call of shape, or the destructor would put the
    // test sizes back instead of the former ones.
    BodyModels()
    {
        for (int i = 0; i < 6; i++)
            saved[i] = *models[i];
        // Sizes and pivots become extents by (0 - pivot) x 0.1 to (size - pivot) x 0.1. The head
        // is 6 wide with pivot 3, so it reaches 0.3 to either side; its pivot height of 0 puts it
        // wholly above its anchor, while the torso's 9 of 9 hangs it wholly below.
        shape(model_playerhead, 6, 6, 7, 3, 3, 0);
        shape(model_playertorso, 8, 4, 9, 4, 2, 9);
        shape(model_playertorsoc, 8, 10, 8, 4, 8, 8);
        shape(model_playerarms, 8, 12, 3, 4, 0, 1.5f);
        shape(model_playerleg, 3, 4, 12, 1.5f, 2, 12);
        shape(model_playerlegc, 3, 7, 7, 1.5f, 1.5f, 7);
    }
    ~BodyModels()
    {
        for (int i = 0; i < 6; i++)
            *models[i] = saved[i];
    }
    // Changes only size, pivot and scale; the other fields of the model keep their values.
    static void shape(kv6_model& m, int sx, int sy, int sz, float px, float py, float pz)
    {
        m.size_x = uint16_t(sx);
        m.size_y = uint16_t(sy);
        m.size_z = uint16_t(sz);
        m.pivot_x = px;
        m.pivot_y = py;
        m.pivot_z = pz;
        m.scale = 0.1f;
    }
};

// Common ground for the weapon tests: a map, the body models and a local rifleman with id 0
// looking along +x. Tests with several cases call SetUp again to start each one afresh. That
// resets the clock, the players, the recorders and the block damage but not the map, so blocks
// placed earlier stay until map.clear().
class Weapons : public ::testing::Test {
protected:
    MapCells map;
    BodyModels bodies;

    void SetUp() override
    {
        test_time = 100.0;
        player_set_clock(read_test_time);
        players_reset_all();
        weapon_state_clear();
        weapon_effects = recorders();
        sent.clear();
        heard.clear();
        thrown.clear();
        casings = 0;
        tracer_velocities.clear();
        network_send_hook = record_send;
        network_connected = true;
        // The button state last reported. Starting from 0 makes the first press a change, which is
        // what gets it reported.
        network_last_weapon_input = 0;
        selection_menu = 0;
        camera_mode = camera_mode_first_person;
        // Restarts the draws, so the spread of a test's shots does not depend on the tests that
        // ran before.
        random_reset();
        matrix_select(matrix_model);
        matrix_identity();
        // Damage adds up from hit to hit; left over from an earlier case it would break a block
        // too soon.
        for (MapDamage& d : map_damage)
            d = MapDamage{};
        // Id 0 is the leading 0 in the packet bodies the tests expect.
        local_player_id = 0;
        PlayerRecord& p = local();
        p = PlayerRecord{};
        player_reset(p);
        p.connected = p.alive = 1;
        p.team = 0;
        p.weapon = weapon_rifle;
        p.tool = tool_kind_gun;
        p.orientation = p.orientation_smooth = {1, 0, 0};
        // A coordinate ending in .5 is the middle of a cell, so a small spread does not carry a
        // level shot into the neighbouring one.
        stand(p, 100.5f, 30.0f, 100.5f);
        // Has to follow stand, as the camera is derived from the player's eye.
        aim_camera_at(p);
    }
    // The effects and the clock are globals that outlive the fixture, so the recorders and the
    // test clock are withdrawn here.
    void TearDown() override
    {
        weapon_effects = weapon_effects_default();
        player_set_clock(nullptr);
        weapon_state_clear();
    }

    static PlayerRecord& local() { return player_table[local_player_id]; }
    // Puts position and eye at the same point, with no velocity, so that nothing is added to a
    // tracer's speed.
    static void stand(PlayerRecord& p, float x, float y, float z)
    {
        p.pos = p.eye = {x, y, z};
        p.velocity = {0, 0, 0};
    }
    // The camera where the first-person controller puts it, looking along +x.
    static void aim_camera_at(const PlayerRecord& p)
    {
        camera_x = p.eye.x;
        camera_y = p.eye.y + player_eye_height(p);
        camera_z = p.eye.z;
        // Pitch is measured from straight up: near 0 looks at the sky, half pi is level and 3.14
        // is almost straight down. A yaw of half pi faces +x.
        camera_yaw = 1.5707964f;
        camera_pitch = 1.5707964f;
    }
    // Places an opponent on team 1, facing -x and so towards the local player when it stands
    // further along x. Only these fields are written; the rest is as players_reset_all left it.
    static PlayerRecord& other(int id, float x, float y, float z)
    {
        PlayerRecord& q = player_table[id];
        q.connected = q.alive = 1;
        q.team = 1;
        q.tool = tool_kind_gun;
        q.orientation = q.orientation_smooth = {-1, 0, 0};
        stand(q, x, y, z);
        return q;
    }
    // Moves the clock and nothing else; the test must then call the update it wants to see act on
    // the new time.
    static void advance(double seconds) { test_time += seconds; }
    // The weapon is set before the reload starts, because the shotgun loads shell by shell and the
    // others all at once.
    static void start_shotgun_reload(uint8_t magazine, uint8_t reserve)
    {
        local().weapon = weapon_shotgun;
        local_magazine = magazine;
        local_reserve = reserve;
        weapon_reload();
    }
};

// ---- spread ----------------------------------------------------------------------------

TEST_F(Weapons, SpreadFromTheGeneratorsFirstDraws)
{
    // Differences of the first six draws: 41 - 18467, 6334 - 26500, 19169 - 15724.
    const float base[3] = {-18426.0f, -20166.0f, 3445.0f};
    struct Case {
        const char* name;
        uint8_t weapon, buttons, move_bits;
        float k; // spread / 16383 times the aim and crouch factors
    };
    // 0.00006103888 is 1/16383. Aiming and crouching each halve the spread, so together they leave
    // a quarter; the shotgun gains from aiming alone.
    const Case cases[] = {
        {"rifle", weapon_rifle, 0, 0, 0.006f * 0.00006103888f},
        {"rifle aiming", weapon_rifle, button_bit_secondary, 0, 0.006f * 0.00006103888f * 0.5f},
        {"SMG crouching", weapon_smg, 0, move_bit_crouch, 0.012f * 0.00006103888f * 0.5f},
        {"SMG aiming and crouching", weapon_smg, button_bit_secondary, move_bit_crouch,
         0.012f * 0.00006103888f * 0.25f},
        {"shotgun crouching: no crouch bonus", weapon_shotgun, 0, move_bit_crouch, 0.024f * 0.00006103888f},
        {"shotgun aiming", weapon_shotgun, button_bit_secondary, 0, 0.024f * 0.00006103888f * 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same six draws, so the cases differ only by their factor.
        random_reset();
        PlayerRecord p = {};
        p.weapon = c.weapon;
        p.buttons = c.buttons;
        p.move_bits = c.move_bits;
        Vec3 d = {1.0f, 0.0f, 0.0f};
        weapon_spread(p, d);
        // The offset is added to the direction without bringing it back to length 1. The tolerance
        // is wider for x because floats just below 1 are about 6e-8 apart.
        EXPECT_NEAR(d.x, 1.0f + base[0] * c.k, 1e-7);
        EXPECT_NEAR(d.y, base[1] * c.k, 1e-8);
        EXPECT_NEAR(d.z, base[2] * c.k, 1e-8);
    }
    // The rifle's figures written out: -0.0067482, -0.0073855, 0.0012617.
    random_reset();
    PlayerRecord p = {};
    // From a zero direction only the offset itself remains: -18426 x 0.006 / 16383 = -0.0067482.
    Vec3 d = {0, 0, 0};
    weapon_spread(p, d);
    EXPECT_NEAR(d.x, -0.0067482f, 1e-6);
    EXPECT_NEAR(d.y, -0.0073855f, 1e-6);
    EXPECT_NEAR(d.z, 0.0012617f, 1e-6);
}

// ---- reloading -------------------------------------------------------------------------

TEST_F(Weapons, ReloadAmountsAndTimings)
{
    struct Case {
        const char* name;
        uint8_t weapon, magazine, reserve;
        bool starts;
        double seconds;               // after this long the reload is over
        uint8_t magazine_after, reserve_after;
    };
    // A magazine takes what it lacks or what the reserve has, whichever is less: 3 of 10 with 50
    // in reserve takes 7 and leaves 43, with 4 in reserve it ends at 7 and 0. Shotgun times are
    // half a second per shell, so four shells take 2.0 s.
    const Case cases[] = {
        {"rifle, three left", weapon_rifle, 3, 50, true, 2.5, 10, 43},
        {"rifle, little in reserve", weapon_rifle, 3, 4, true, 2.5, 7, 0},
        {"SMG, empty", weapon_smg, 0, 120, true, 2.5, 30, 90},
        {"rifle, full magazine", weapon_rifle, 10, 50, false, 0, 10, 50},
        {"rifle, empty reserve", weapon_rifle, 3, 0, false, 0, 3, 0},
        {"shotgun, four shells", weapon_shotgun, 2, 48, true, 2.0, 6, 44},
        {"shotgun runs out", weapon_shotgun, 2, 2, true, 1.0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        local().weapon = c.weapon;
        local_magazine = c.magazine;
        local_reserve = c.reserve;
        weapon_reload();
        EXPECT_EQ(weapon_is_reloading(), c.starts);
        if (!c.starts) {
            EXPECT_TRUE(sent.empty()) << "a reload that does not start reports nothing";
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, PACKET_WEAPON_RELOAD);
        // The player id, then magazine and reserve as they stood before the reload.
        EXPECT_EQ(sent[0].body, (std::vector<uint8_t>{0, c.magazine, c.reserve}));
        EXPECT_EQ(count_heard(weapon_reload_sound(c.weapon)), 1);
        // Frames of 1/8 s (exact in single precision) until just before the end.
        double step = 0.125, elapsed = 0;
        // The small margin keeps the last frame out of the loop. For 2.5 s the loop ends at 2.375,
        // where the reload must still be running.
        while (elapsed + step < c.seconds - 1e-6) {
            advance(step);
            elapsed += step;
            weapon_update();
            ASSERT_TRUE(weapon_is_reloading()) << "at " << elapsed;
        }
        // The rest of the time and a little more: 2.5 - 2.375 + 0.001 = 0.126 s.
        advance(c.seconds - elapsed + 0.001);
        weapon_update();
        EXPECT_FALSE(weapon_is_reloading());
        EXPECT_EQ(local_magazine, c.magazine_after);
        EXPECT_EQ(local_reserve, c.reserve_after);
        if (c.weapon == weapon_shotgun) {
            EXPECT_EQ(count_heard(&sound_cock), 1) << "the finishing sound";
        }
        // The gun stays lowered with the tool strip shown while the reload ran.
        EXPECT_EQ(local().toolbar_visible, 1);
    }
}

// Steps to either side of the half second: no shell at 0.49 s, one at 0.51 s. After 0.3 s more the
// clock is 0.81 s past the start but only 0.3 s past the first shell, so the second is not due.
TEST_F(Weapons, ShotgunShellsComeEveryHalfSecond)
{
    start_shotgun_reload(0, 48);
    advance(0.49);
    weapon_update();
    EXPECT_EQ(local_magazine, 0);
    advance(0.02);
    weapon_update();
    EXPECT_EQ(local_magazine, 1);
    EXPECT_EQ(local_reserve, 47);
    EXPECT_EQ(count_heard(&sound_shotgunreload), 2) << "the start and the next shell";
    advance(0.3);
    weapon_update();
    EXPECT_EQ(local_magazine, 1) << "the next shell is timed from the last one";
}

TEST_F(Weapons, ServerEmptiesTheReserveDuringAShotgunReload)
{
    // The first step moves one shell, from 2 and 48 to 3 and 47, before the server's answer
    // overrides both numbers.
    start_shotgun_reload(2, 48);
    advance(0.6);
    weapon_update();
    ASSERT_EQ(local_magazine, 3);
    // The server's answer: three in the magazine, nothing in reserve.
    const uint8_t answer[] = {PACKET_WEAPON_RELOAD, 0, 3, 0};
    network_dispatch(answer, sizeof answer);
    EXPECT_EQ(local_magazine, 3);
    EXPECT_EQ(local_reserve, 0);
    EXPECT_TRUE(weapon_is_reloading()) << "the answer alone leaves the reload running";
    // Forgets the start and the first shell, so the counts below cover the last step alone.
    heard.clear();
    advance(0.6);
    weapon_update();
    // Taken literally the step would move a shell from an empty reserve (255 left, and the
    // reload going on); nothing moves and the reload ends with the finishing sound.
    EXPECT_EQ(local_magazine, 3);
    EXPECT_EQ(local_reserve, 0);
    EXPECT_FALSE(weapon_is_reloading());
    EXPECT_EQ(count_heard(&sound_cock), 1);
    EXPECT_EQ(count_heard(&sound_shotgunreload), 0);

    // An answer that fills the magazine: the next step adds no seventh shell.
    start_shotgun_reload(2, 40);
    const uint8_t full[] = {PACKET_WEAPON_RELOAD, 0, 6, 36};
    network_dispatch(full, sizeof full);
    advance(0.6);
    weapon_update();
    EXPECT_EQ(local_magazine, 6);
    EXPECT_EQ(local_reserve, 36);
    EXPECT_FALSE(weapon_is_reloading());
}

TEST_F(Weapons, InterruptOnlyStopsAShotgunReload)
{
    local_magazine = 3;
    local_reserve = 50;
    weapon_reload();
    weapon_reload_interrupt();
    EXPECT_TRUE(weapon_is_reloading()) << "the rifle's reload is not interrupted";
    // Ends the running reload at once and fills the magazine, without waiting for the 2.5 s.
    weapon_reset();
    EXPECT_FALSE(weapon_is_reloading());
    EXPECT_EQ(local_magazine, 10);
    EXPECT_EQ(local_reserve, 50);

    start_shotgun_reload(3, 10);
    // Set to the present time first, so that the zeros below show the interrupt cleared them. At 0
    // the last tool change counts as long past, and the gun is not held back by the 0.5 s that
    // follow one.
    local().tool_switch_time = local().tool_lock_time = float(test_time);
    weapon_reload_interrupt();
    EXPECT_FALSE(weapon_is_reloading());
    EXPECT_EQ(local().tool_switch_time, 0.0f);
    EXPECT_EQ(local().tool_lock_time, 0.0f);
}

// ---- firing ----------------------------------------------------------------------------

TEST_F(Weapons, TriggerRespectsDelaysMenusAndTheEmptyMagazine)
{
    PlayerRecord& p = local();
    weapon_reset();
    p.buttons = button_bit_primary;
    // The change was 0.4 s ago, so the first update is too early; 0.11 s later it is 0.51 s ago
    // and the held trigger fires.
    p.tool_switch_time = float(test_time) - 0.4f;
    weapon_update();
    EXPECT_EQ(local_magazine, 10) << "0.5 s after a tool change";
    advance(0.11);
    weapon_update();
    EXPECT_EQ(local_magazine, 9);
    EXPECT_EQ(casings, 1);
    EXPECT_EQ(count_heard(&sound_semishoot), 1);
    EXPECT_TRUE(heard[0].local);
    // 0.48 s after the shot is still too soon, and 0.04 s more makes 0.52 s.
    advance(0.48);
    weapon_update();
    EXPECT_EQ(local_magazine, 9) << "the rifle's delay is 0.5 s";
    advance(0.04);
    weapon_update();
    EXPECT_EQ(local_magazine, 8);
    // Several seconds in one frame still fire once.
    advance(3.0);
    weapon_update();
    EXPECT_EQ(local_magazine, 7);

    // A full second since the last shot, so the firing delay cannot be the reason for the refusals
    // that follow.
    advance(1.0);
    selection_menu = 2;
    weapon_update();
    EXPECT_EQ(local_magazine, 7) << "not while a menu is open";
    selection_menu = 0;
    p.tool = tool_kind_spade;
    weapon_update();
    EXPECT_EQ(local_magazine, 7) << "not with another tool";
    p.tool = tool_kind_gun;
    local_magazine = 0;
    // The magazine is already at 0 and could not show a shot, so casings are compared instead.
    int shots = casings;
    weapon_update();
    EXPECT_EQ(casings, shots) << "an empty magazine does nothing";
}

// One pull sends eight pellets, each with its own orientation packet and tracer, while the button
// report, the casing and the recoil belong to the pull. Recoil for every pellet would move the
// pitch by 0.8 instead of 0.1.
TEST_F(Weapons, ShotgunPullReportsEveryPelletAndRecoilsOnce)
{
    PlayerRecord& p = local();
    p.weapon = weapon_shotgun;
    p.buttons = button_bit_primary;
    float pitch = camera_pitch;
    weapon_fire();
    EXPECT_EQ(count_sent(PACKET_ORIENTATION_DATA), 8);
    EXPECT_EQ(count_sent(PACKET_WEAPON_INPUT), 1) << "the buttons are reported once";
    EXPECT_EQ(sent[0].id, PACKET_WEAPON_INPUT);
    // The player id and the button bits, sent ahead of the first orientation.
    EXPECT_EQ(sent[0].body, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(tracer_velocities.size(), 8u);
    EXPECT_EQ(casings, 1);
    EXPECT_NEAR(camera_pitch, pitch - 0.1f, 1e-6) << "standing still, not aiming";
    // Tracer velocity: the pellet's direction times 8 plus the shooter's velocity.
    EXPECT_NEAR(tracer_velocities[0].x, 8.0f, 0.3f);
}

TEST_F(Weapons, RecoilSignFromTheTwoClockReadings)
{
    PlayerRecord p = {};
    p.weapon = weapon_rifle;
    // 10.0 s: 10000 ms mod 512 = 272, (272 - 255.5) x 0.0001 = 0.00165; 10000 mod 1024 = 784
    // keeps the sign, 10.3 s (10300 mod 1024 = 60) flips it; 511 ms is the last to flip it.
    struct Case {
        const char* name;
        uint8_t move_bits, buttons, airborne;
        float now2, side, up;
    };
    // The factors apply to both directions alike. Walking doubles the kick, aiming halves it, and
    // being in the air doubles it again, to 0.2 upwards. Crouching halves it on the ground, but in
    // the air it gives 0.1, twice the value for standing still. 0.5115 s lies between two
    // milliseconds, so float rounding cannot turn 511 into 510.
    const Case cases[] = {
        {"still", 0, 0, 0, 10.0f, 0.00165f, 0.05f},
        {"still, sign flipped", 0, 0, 0, 10.3f, -0.00165f, 0.05f},
        {"still at 511 ms, sign flipped", 0, 0, 0, 0.5115f, -0.00165f, 0.05f},
        {"still at 512 ms, sign kept", 0, 0, 0, 0.512f, 0.00165f, 0.05f},
        {"walking", move_bit_forward, 0, 0, 10.0f, 0.0033f, 0.1f},
        {"walking while aiming", move_bit_left, button_bit_secondary, 0, 10.0f, 0.00165f, 0.05f},
        {"walking in the air", move_bit_right, 0, 1, 10.0f, 0.0066f, 0.2f},
        {"crouching", move_bit_crouch, 0, 0, 10.0f, 0.000825f, 0.025f},
        {"crouching in the air", move_bit_crouch, 0, 1, 10.0f, 0.0033f, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.move_bits = c.move_bits;
        p.buttons = c.buttons;
        p.airborne = c.airborne;
        float side = 0, up = 0;
        weapon_recoil(p, 10.0f, c.now2, &side, &up);
        EXPECT_NEAR(side, c.side, 1e-7);
        EXPECT_NEAR(up, c.up, 1e-7);
    }
}

TEST_F(Weapons, HitCodeByPriority)
{
    // 0x01 torso, 0x02 head, 0x04 arms, 0x08 legs; head wins, then torso, legs, arms.
    const int expected[16] = {-1, 0, 1, 1, 2, 0, 1, 1, 3, 0, 1, 1, 3, 0, 1, 1};
    for (uint32_t mask = 0; mask < 16; mask++)
        EXPECT_EQ(weapon_hit_code(mask), expected[mask]) << "mask " << mask;
    // Takes the hit code, not the mask: the blood is raised by 1 for the head, lowered by 1 for
    // the legs, raised by a quarter for the arms and left alone when nothing was hit.
    EXPECT_EQ(weapon_blood_offset(1), 1.0f);
    EXPECT_EQ(weapon_blood_offset(3), -1.0f);
    EXPECT_EQ(weapon_blood_offset(2), 0.25f);
    EXPECT_EQ(weapon_blood_offset(-1), 0.0f);
}

TEST_F(Weapons, ShotsAtAPlayerReportTheHitPart)
{
    // The local camera is 1.1 above its eye; a target on the same ground 6 blocks ahead has
    // its head from 0.85 to 1.55 above its eye, so a level shot meets the head.
    PlayerRecord& target = other(5, 106.5f, 30.0f, 100.5f);
    local().buttons = button_bit_primary;
    weapon_fire();
    ASSERT_EQ(count_sent(PACKET_HIT), 1);
    // The hit stands among the button and orientation packets, so it is looked up by id. Its body
    // is the target's id and the hit code, here 1 for the head.
    for (const Sent& s : sent) {
        if (s.id == PACKET_HIT) {
            EXPECT_EQ(s.body, (std::vector<uint8_t>{5, 1}));
        }
    }
    EXPECT_EQ(count_heard(&sound_whack), 1) << "a head hit whacks";
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0].color, 0x0000FFu) << "pure red";
    EXPECT_NEAR(thrown[0].at.y, target.eye.y + 1.0f, 1e-5) << "blood at the head";
    EXPECT_EQ(thrown[0].count, 8);

    // Crouching, the local camera drops to 1.05 above an eye 0.9 lower: 0.15 above the
    // target's eye, inside its torso (-0.05 .. 0.85).
    SetUp();
    other(5, 106.5f, 30.0f, 100.5f);
    // camera_y still holds the standing height of 31.1 from SetUp, at which the head would be hit.
    // The torso is met only because the shot's height comes from the player's eye and crouch bit:
    // 29.1 + 1.05 = 30.15.
    local().move_bits = move_bit_crouch;
    local().eye.y -= 0.9f;
    weapon_fire();
    for (const Sent& s : sent) {
        if (s.id == PACKET_HIT) {
            EXPECT_EQ(s.body, (std::vector<uint8_t>{5, 0}));
        }
    }
    EXPECT_EQ(count_sent(PACKET_HIT), 1);
    EXPECT_EQ(count_heard(&sound_hitplayer), 1);
}

TEST_F(Weapons, BlockHitsCountTowardsDestruction)
{
    // A wall 3 blocks ahead at the camera's height.
    int y = int(camera_y);
    // Placed once for both weapons: SetUp leaves the map alone, and firing only reports the break,
    // so the wall must still be there for the second round.
    map.set(103, y, 100, 0x112233);
    struct Case { uint8_t weapon; int hits; };
    for (Case c : {Case{weapon_rifle, 2}, Case{weapon_smg, 3}}) {
        SCOPED_TRACE(int(c.weapon));
        // Clears the damage of the weapon before, so that each one counts its hits from zero.
        SetUp();
        local().weapon = c.weapon;
        for (int i = 1; i <= c.hits; i++) {
            weapon_fire();
            EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), i == c.hits ? 1 : 0) << "hit " << i;
        }
        // The hit that breaks the block sends the packet and throws no debris: one burst for the
        // rifle, two for the SMG.
        EXPECT_EQ(thrown.size(), size_t(c.hits - 1)) << "debris until it breaks";
        EXPECT_EQ(thrown[0].color, 0x112233u);
        EXPECT_EQ(thrown[0].at.x, 102.5f) << "from the cell in front";
        for (const Sent& s : sent)
            if (s.id == PACKET_BLOCK_ACTION) {
                PacketBlockAction a;
                ASSERT_TRUE(packet_decode(s.body.data(), s.body.size(), &a));
                EXPECT_EQ(a.action, 1);
                // The packet's axes differ from the map's: its y is the map's z, and its z counts
                // down from 63.
                EXPECT_EQ(a.block.x, 103);
                EXPECT_EQ(a.block.y, 100);
                EXPECT_EQ(a.block.z, 63 - y);
            }
    }
}

// The shooter stands 20 blocks away and faces the local player, so its shots fly at a real target.
// Sound, tracer and casing appear here as usual, yet nothing is sent.
TEST_F(Weapons, RemoteShotsAreSimulatedAndNeverReported)
{
    PlayerRecord& q = other(7, 120.5f, 30.0f, 100.5f);
    q.weapon = weapon_smg;
    q.magazine_rounds = 2;
    // Long enough ago that the delay does not hold back the first shot.
    q.last_shot_time = float(test_time) - 1.0f;
    tool_remote_shot(q, 7);
    EXPECT_EQ(q.magazine_rounds, 2) << "no trigger";
    q.buttons = button_bit_primary;
    tool_remote_shot(q, 7);
    EXPECT_EQ(q.magazine_rounds, 1);
    EXPECT_EQ(count_heard(&sound_smgshoot), 1);
    EXPECT_EQ(heard[0].owner, 7);
    EXPECT_FALSE(heard[0].local);
    EXPECT_EQ(tracer_velocities.size(), 1u);
    EXPECT_EQ(casings, 1);
    tool_remote_shot(q, 7);
    EXPECT_EQ(q.magazine_rounds, 1) << "within the delay";
    // Each step is just past the SMG's delay. The first of the two uses the last round, and the
    // second finds none.
    advance(0.11);
    tool_remote_shot(q, 7);
    advance(0.11);
    tool_remote_shot(q, 7);
    EXPECT_EQ(q.magazine_rounds, 0) << "stops at an empty magazine";
    EXPECT_TRUE(sent.empty());
}

// ---- tools -----------------------------------------------------------------------------

TEST_F(Weapons, SpadeTimings)
{
    // Digging is tested by calling tool_spade directly, the charged strike by going through
    // players_update_all.
    PlayerRecord& p = local();
    p.tool = tool_kind_spade;
    int y = int(camera_y);
    // Two blocks ahead at camera height, well within the spade's reach.
    map.set(102, y, 100);
    p.buttons = button_bit_primary;
    tool_spade(p, 0);
    EXPECT_EQ(count_heard(&sound_hitground), 1);
    EXPECT_EQ(p.spade_mode, 1);
    EXPECT_EQ(thrown.size(), 1u) << "debris of the dented block";
    advance(0.19);
    tool_spade(p, 0);
    EXPECT_EQ(count_heard(&sound_hitground), 1) << "digging waits more than 0.2 s";
    // One below the limit, so the block gained by the second blow brings the count exactly to 50.
    local_blocks = 49;
    advance(0.02);
    tool_spade(p, 0);
    EXPECT_EQ(count_heard(&sound_hitground), 2);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 1) << "two blows of 50 break a block";
    EXPECT_EQ(local_blocks, 50) << "and give one block back";
    advance(0.21);
    tool_spade(p, 0);
    EXPECT_EQ(local_blocks, 50) << "never above 50";
    advance(0.21);
    // Leaves nothing in reach, so the blow gives the sound of a miss.
    map.clear();
    tool_spade(p, 0);
    EXPECT_EQ(count_heard(&sound_woosh), 1) << "a blow into the air";

    // The secondary button winds up for a second, then strikes a column every second.
    SetUp();
    PlayerRecord& s = local();
    s.tool = tool_kind_spade;
    map.set(102, int(camera_y), 100);
    s.buttons = button_bit_secondary;
    // The update is given 0 as its time step, so the wind-up is measured by the clock alone.
    players_update_all(0.0f);
    EXPECT_EQ(s.spade_mode, 2);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 0) << "the wind-up starts";
    // Exactly one second is not enough; the strike needs more than that, and comes at 1.01 s.
    advance(1.0);
    players_update_all(0.0f);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 0);
    advance(0.01);
    players_update_all(0.0f);
    ASSERT_EQ(count_sent(PACKET_BLOCK_ACTION), 1);
    // The byte after the player id is the action: 2 for the column, where a shot sends 1 and a
    // placed block 0.
    EXPECT_EQ(sent.back().body[1], 2) << "a column of three";
    // Releasing cancels the charge; pressing again starts a new one-second wind-up.
    advance(0.5);
    s.buttons = 0;
    players_update_all(0.0f);
    s.buttons = button_bit_secondary;
    players_update_all(0.0f);
    advance(0.9);
    players_update_all(0.0f);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 1);
    advance(0.11);
    players_update_all(0.0f);
    EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), 2);

    // Nothing within 0.5 s of a tool lock.
    heard.clear();
    s.buttons = button_bit_primary;
    // The silence covers the miss sound too, so within the lock the spade does not swing at all.
    s.tool_lock_time = float(test_time);
    advance(0.4);
    tool_spade(s, 0);
    EXPECT_TRUE(heard.empty());
}

// The spade reaches 4 blocks by the full distance to a block's corner (its lowest one), as the
// shot test measures every block. Looking straight down from the eye at 31.1 at ground 10
// below it digs nothing and counts nothing (our server would refuse such a dig, and a block
// counted for it would leave the client's count above the server's); the cell at 28, 3.1
// below, is dug and counted, the one at 27, 4.1 below, is not.
TEST_F(Weapons, SpadeLookingDownReachesFourBlocks)
{
    // Measured to the corner half a block off in x and z: for the cell at 28 the distance is the
    // root of 0.25 + 0.25 + 3.1 x 3.1, about 3.2; for 27 it is about 4.2, past the limit.
    const struct { int cell_y; bool digs; } cases[] = {{20, false}, {27, false}, {28, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell_y);
        SetUp();
        map.clear();
        PlayerRecord& p = local();
        p.tool = tool_kind_spade;
        p.buttons = button_bit_primary;
        // A patch of 3 by 3 cells below the player, so that a view slightly off the vertical still
        // meets the layer.
        for (int x = 99; x <= 101; x++)
            for (int z = 99; z <= 101; z++)
                map.set(x, c.cell_y, z);
        camera_pitch = 3.14f; // looking down as far as the camera turns
        local_blocks = 40;
        // Two blows, 0.21 s apart, are what it takes to break a block.
        for (int blow = 0; blow < 2; blow++) {
            tool_spade(p, 0);
            advance(0.21);
        }
        EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), c.digs ? 1 : 0);
        EXPECT_EQ(local_blocks, c.digs ? 41 : 40);
        EXPECT_EQ(count_heard(&sound_hitground), c.digs ? 2 : 0);
    }
}

// Each case changes the camera and the blocks, while the player record stays where SetUp put it at
// height 30; the rules go by the camera.
TEST_F(Weapons, BlockPlacementRules)
{
    struct Case {
        const char* name;
        Vec3 camera;
        float yaw, pitch;
        int floor_y;           // a floor of blocks at this height under the camera
        bool places;
        int x, y, z;           // the cell built (world frame)
    };
    const float down = 3.14f, ahead = 1.5707964f;
    // In the first case the camera is 1.6 above the floor's top at 11 and looks 0.74 rad off
    // straight down. The view meets the floor 1.6 x 0.916 = 1.47 further along x, at 101.97, so
    // the block goes into cell 101, layer 11. From 16.6 the same view meets the floor about 7.6
    // away, which is too far.
    const Case cases[] = {
        {"on the floor ahead", {100.5f, 12.6f, 100.5f}, 1.5707964f, 2.4f, 10, true, 101, 11, 100},
        {"too far", {100.5f, 16.6f, 100.5f}, 1.5707964f, 2.4f, 10, false, 0, 0, 0},
        {"the bottom layers", {100.5f, 2.6f, 100.5f}, 1.5707964f, 2.4f, 0, false, 0, 0, 0},
        {"the cell below the head", {100.5f, 12.5f, 100.5f}, 0.0f, down, 10, false, 0, 0, 0},
        {"looking at the sky", {100.5f, 12.6f, 100.5f}, 0.0f, 0.005f, 10, false, 0, 0, 0},
        {"a wall at head height", {100.5f, 12.6f, 100.5f}, 1.5707964f, ahead, -1, true, 102, 12, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        map.clear();
        // A floor height of -1 means no floor but a single block at 103; the new block then goes
        // against its near side, at 102.
        if (c.floor_y >= 0)
            map.layer(c.floor_y, 90, 110, 90, 110);
        else
            map.set(103, 12, 100);
        camera_x = c.camera.x;
        camera_y = c.camera.y;
        camera_z = c.camera.z;
        camera_yaw = c.yaw;
        camera_pitch = c.pitch;
        local().tool = tool_kind_block;
        local_blocks = 5;
        tool_place_block();
        EXPECT_EQ(count_sent(PACKET_BLOCK_ACTION), c.places ? 1 : 0);
        EXPECT_EQ(local_blocks, c.places ? 4 : 5);
        if (c.places) {
            PacketBlockAction a;
            ASSERT_TRUE(packet_decode(sent[0].body.data(), sent[0].body.size(), &a));
            EXPECT_EQ(a.action, 0);
            EXPECT_EQ(a.block.x, c.x);
            EXPECT_EQ(a.block.y, c.z);
            EXPECT_EQ(a.block.z, 63 - c.y);
            EXPECT_EQ(local().tool_lock_time, float(test_time));
            // No time has passed since the first block, so the lock just set refuses the second.
            tool_place_block();
            EXPECT_EQ(local_blocks, 4) << "the next block waits 0.5 s";
        }
    }
}

// The hold is counted from primary_time. Exactly 3.0 s is still allowed; at 3.01 s the grenade
// leaves the hand with no fuse and no velocity, at the player's own position.
TEST_F(Weapons, AGrenadeHeldTooLongIsDropped)
{
    PlayerRecord& p = local();
    p.tool = tool_kind_grenade;
    p.buttons = button_bit_primary;
    p.primary_time = float(test_time);
    local_grenades = 3;
    advance(3.0);
    tool_grenade_overcook();
    EXPECT_TRUE(sent.empty()) << "three seconds are allowed";
    advance(0.01);
    tool_grenade_overcook();
    ASSERT_EQ(count_sent(PACKET_GRENADE), 1);
    PacketGrenade g;
    ASSERT_TRUE(packet_decode(sent[0].body.data(), sent[0].body.size(), &g));
    EXPECT_EQ(g.fuse, 0.0f);
    EXPECT_EQ(g.velocity.x, 0.0f);
    EXPECT_EQ(g.pos.x, p.pos.x);
    // Height is sent counting down from 63, so a player at 30 gives 33.
    EXPECT_EQ(g.pos.z, 63.0f - p.pos.y);
    EXPECT_EQ(local_grenades, 2);
    // The hold starts again from now; with the old time kept, the next call would drop another
    // grenade.
    EXPECT_EQ(p.primary_time, float(test_time));
}

// ---- the hit mask ----------------------------------------------------------------------

// A remote player standing at (50.5, 20, 50.5), facing +x. Its body, worked out from the
// models' sizes and pivots: head x, z within 0.3 and y 20.85..21.55; torso x within 0.2,
// y 19.95..20.85; arms in front (x 0..1.2), y 20.5..20.8; legs x within 0.2, y 18.75..19.95,
// z 0.1..0.4 to either side.
class HitMask : public Weapons {
protected:
    PlayerRecord& target() { return player_table[9]; }
    void SetUp() override
    {
        // Has to come first, since it resets all players and would wipe the target.
        Weapons::SetUp();
        PlayerRecord& t = other(9, 50.5f, 20.0f, 50.5f);
        // other() makes a player face -x; here the target is turned to +x, towards the rays of
        // from_front.
        t.orientation = t.orientation_smooth = {1, 0, 0};
    }
    // Given a ray, player_draw returns the parts the ray meets. The matrix is reset first because
    // the body is placed relative to the current one, and an earlier call may have changed it.
    uint32_t mask(Vec3 origin, Vec3 direction)
    {
        matrix_identity();
        Ray ray = {origin, direction};
        return player_draw(target(), 9, &ray, false);
    }
    // Comes from 6 blocks in front of the target, level, at the given height and z.
    uint32_t from_front(float y, float z) { return mask({56.5f, y, z}, {-1, 0, 0}); }
    // Falls from height 25, so it tells apart parts that reach forward or back.
    uint32_t from_above(float x, float z) { return mask({x, 25.0f, z}, {0, -1, 0}); }
    // Passes from the side along +z, so it tests x and height together.
    uint32_t from_side(float x, float y) { return mask({x, y, 44.5f}, {0, 0, 1}); }
};

TEST_F(HitMask, StandingPlayerPartByPart)
{
    EXPECT_EQ(from_front(21.2f, 50.5f), 0x02u) << "head";
    EXPECT_EQ(from_front(20.2f, 50.5f), 0x01u) << "torso";
    EXPECT_EQ(from_above(51.2f, 50.5f), 0x04u) << "arms, in front of the body";
    EXPECT_EQ(from_front(19.4f, 50.75f), 0x08u) << "one leg";
    EXPECT_EQ(from_front(19.4f, 50.25f), 0x08u) << "the other leg";
    // The legs fill z 50.1 to 50.4 and 50.6 to 50.9, and the ray goes through the gap.
    EXPECT_EQ(from_front(19.4f, 50.5f), 0x00u) << "between the legs";
    EXPECT_EQ(from_front(20.2f, 51.5f), 0x00u) << "beside the body";
    EXPECT_EQ(from_front(22.0f, 50.5f), 0x00u) << "over the head";
    // The mask gathers every part along the ray and not just the nearest: at 20.65 both the arms
    // and the torso are in its way, 0x04 + 0x01.
    EXPECT_EQ(from_front(20.65f, 50.5f), 0x05u) << "through the arms into the torso";
}

// The same two rays are tried before and after the crouch bit is set, so the change in result can
// only come from the crouched models.
TEST_F(HitMask, CrouchingPlayerUsesTheCrouchedModels)
{
    // Crouched: torso 20.0..20.8 reaching back to x 49.7; legs pushed back to x 49.75..50.45,
    // y 19.62..20.32.
    EXPECT_EQ(from_above(49.9f, 50.5f), 0x00u) << "standing, nothing behind the back";
    EXPECT_EQ(from_side(49.9f, 19.8f), 0x00u);
    target().move_bits = move_bit_crouch;
    EXPECT_EQ(from_above(49.9f, 50.5f), 0x01u) << "the crouched torso";
    // At 19.8 the ray runs under the crouched torso, which begins at 20.0, and meets only the
    // legs.
    EXPECT_EQ(from_side(49.9f, 19.8f), 0x08u) << "the crouched legs";
    EXPECT_EQ(from_front(21.2f, 50.5f), 0x02u) << "the head, 0.05 lower";
    // 19.0 lies within a standing leg, 18.75 to 19.95, but below the crouched one, which ends at
    // 19.62.
    EXPECT_EQ(from_front(19.0f, 50.75f), 0x00u) << "no leg down where a standing one is";
}

TEST_F(HitMask, TurnedAndDeadPlayers)
{
    // Both the orientation and its smoothed copy are turned, as in SetUp, so that the two agree
    // whichever one the body follows.
    target().orientation = target().orientation_smooth = {0, 0, 1};
    EXPECT_EQ(from_above(50.5f, 51.2f), 0x04u) << "the arms now point along +z";
    EXPECT_EQ(from_above(51.2f, 50.5f), 0x00u);
    target().alive = 0;
    // While alive this ray would pass through the torso, so the empty mask is due to the player
    // being dead.
    EXPECT_EQ(from_front(20.3f, 50.5f), 0x00u) << "a corpse is never hit";
    EXPECT_EQ(from_above(50.5f, 50.5f), 0x00u);
}

// The same ray and the same body are tested twice with only the camera mode changed between them.
TEST_F(HitMask, TheLocalBodyIsNotThereInFirstPerson)
{
    matrix_identity();
    Ray ray = {{56.5f, 21.2f, 50.5f}, {-1, 0, 0}};
    PlayerRecord& self = local();
    self.pos = self.eye = {50.5f, 20.0f - 0.25f, 50.5f};
    self.orientation = self.orientation_smooth = {1, 0, 0};
    EXPECT_EQ(player_draw(self, local_player_id, &ray, false), 0u);
    camera_mode = camera_mode_free;
    EXPECT_NE(player_draw(self, local_player_id, &ray, false), 0u) << "seen from outside it is";
}

// A shot reaches a player by the full distance, height included, as our server checks it.
TEST_F(HitMask, ShotRangeIsTheFullDistance)
{
    // The target's head at (50.5, 51.2, 50.5); the shot from dx further along x and dy lower.
    other(9, 50.5f, 50.0f, 50.5f).orientation = {1, 0, 0};
    const struct { float dx, dy; bool hits; } cases[] = {
        {129, 30, false}, // 132.4 away
        {127, 30, false}, // 130.5 away, within 128 across the ground
        {120, 30, true},  // 123.7 away
        {127, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " away, " << c.dy << " higher");
        // The direction is divided by its length to make it a unit vector. In the second case 127
        // along x and 30 in height make 130.5, so the shot misses although 127 alone is within
        // 128.
        float length = std::sqrt(c.dx * c.dx + c.dy * c.dy);
        HitResult hit;
        hitscan_all(hit, -1, {50.5f + c.dx, 51.2f - c.dy, 50.5f}, {-c.dx / length, c.dy / length, 0}, 128.0f);
        EXPECT_EQ(hit.kind, c.hits ? hit_player : hit_nothing);
    }
}

// Goes through the full shot test instead of calling player_draw directly. The result names the
// player and keeps the raw mask, so a head is 0x02 here and not hit code 1.
TEST_F(HitMask, ShotTestAndAimTarget)
{
    HitResult hit;
    hitscan_all(hit, -1, {56.5f, 21.2f, 50.5f}, {-1, 0, 0}, 128.0f);
    ASSERT_EQ(hit.kind, hit_player);
    EXPECT_EQ(hit.player_id, 9);
    EXPECT_EQ(hit.parts, 0x02);
}

} // namespace
