// The scoreboard's columns, order and team scores, and what the minimap and the full map
// draw where: players by team and camera mode, the local marker, bases, intels and
// territories clamped onto the minimap's border. Positions worked out by hand for a window
// 800 wide at s = 1 (minimap: x = 657 + dx, y = 585 - dz; full map corner (143.5, 556.5)).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hud.h"
#include "camera.h"
#include "network.h"
#include "player.h"
#include "texture.h"
#include "tracer.h"

namespace {

constexpr float w = 800, s = 1;

void connect_player(int slot, uint8_t team, float x, float z, int score = 0)
{
    PlayerRecord& p = player_table[slot];
    p.connected = 1;
    p.alive = 1;
    p.team = team;
    p.pos = {x, 40, z};
    p.orientation = {1, 0, 0};
    p.score = score;
    snprintf(p.name, sizeof p.name, "P%d", slot);
}

class MapViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (PlayerRecord& p : player_table) p = {};
        tracer_init();
        gamestate = GameState{};
        gamestate.team_1 = {"Blue", 44, 117, 255};
        gamestate.team_2 = {"Green", 68, 214, 44};
        gamestate.gamemode = 2; // no objects unless a test chooses a mode
        local_player_id = 5;
        connect_player(5, 0, 100, 100);
        camera_mode = camera_mode_first_person;
        camera_x = 100;
        camera_z = 100;
        camera_yaw = 0.5f;
    }
    // The player markers at a place (within a pixel), any colour.
    static int players_at(const std::vector<HudMark>& marks, float x, float y)
    {
        int n = 0;
        for (const HudMark& m : marks)
            n += m.picture == &texture_player && std::fabs(m.x - x) < 0.01f && std::fabs(m.y - y) < 0.01f;
        return n;
    }
    static int count_picture(const std::vector<HudMark>& marks, const texture* picture)
    {
        int n = 0;
        for (const HudMark& m : marks)
            n += m.picture == picture;
        return n;
    }
    static const HudMark* cyan(const std::vector<HudMark>& marks)
    {
        for (const HudMark& m : marks)
            if (m.picture == &texture_player && m.color[0] == 0 && m.color[1] == 1 && m.color[2] == 1)
                return &m;
        return nullptr;
    }
};

} // namespace

TEST_F(MapViews, PlayersByTeamDistanceAndCameraMode)
{
    connect_player(1, 0, 120, 90);   // team mate near: dx 84, dz 54
    connect_player(2, 0, 164, 100);  // team mate exactly 64 columns along x: dx 128
    connect_player(3, 1, 90, 110);   // enemy near: dx 54, dz 74
    connect_player(4, 255, 95, 95);  // spectator near: dx 59, dz 59
    connect_player(6, 0, 37, 37);    // team mate just inside the corner: dx 1, dz 1
    connect_player(7, 0, 110, 110);
    player_table[7].alive = 0;       // dead: on no view
    const struct { int mode; uint8_t local_team; int mini[6]; int full[6]; } cases[] = {
        // slots 1, 2, 3, 4, 6, 7
        {camera_mode_first_person, 0, {1, 0, 0, 0, 1, 0}, {1, 1, 0, 0, 1, 0}},
        {camera_mode_follow, 0, {1, 0, 0, 0, 1, 0}, {1, 1, 0, 0, 1, 0}},
        {camera_mode_free, 0, {1, 0, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 0}},
        // A spectator in free flight sees both teams and, on the minimap only, spectators.
        {camera_mode_free, 255, {1, 0, 1, 1, 1, 0}, {1, 1, 1, 0, 1, 0}},
        {camera_mode_first_person, 1, {0, 0, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}},
    };
    const int slots[6] = {1, 2, 3, 4, 6, 7};
    const float mini_xy[6][2] = {{741, 531}, {785, 521}, {711, 511}, {716, 526}, {658, 584}, {731, 511}};
    const float full_xy[6][2] = {{263.5f, 466.5f}, {307.5f, 456.5f}, {233.5f, 446.5f},
                                 {238.5f, 461.5f}, {180.5f, 519.5f}, {253.5f, 446.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " team " << int(c.local_team));
        camera_mode = uint8_t(c.mode);
        player_table[5].team = c.local_team;
        std::vector<HudMark> mini = hud_minimap_marks(w, s), full = hud_map_marks(w, s);
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(slots[i]);
            EXPECT_EQ(players_at(mini, mini_xy[i][0], mini_xy[i][1]), c.mini[i]);
            EXPECT_EQ(players_at(full, full_xy[i][0], full_xy[i][1]), c.full[i]);
        }
    }
}

TEST_F(MapViews, MarkerColoursAndAngles)
{
    connect_player(1, 0, 120, 90);
    connect_player(3, 1, 90, 110);
    player_table[3].orientation = {0, 0, 1};
    camera_mode = camera_mode_free;
    std::vector<HudMark> mini = hud_minimap_marks(w, s);
    for (const HudMark& m : mini) {
        if (m.x == 741 && m.y == 531) {
            EXPECT_FLOAT_EQ(m.color[0], 44 / 255.0f);
            EXPECT_FLOAT_EQ(m.color[1], 117 / 255.0f);
            EXPECT_FLOAT_EQ(m.color[2], 1.0f);
            EXPECT_NEAR(m.angle, -1.57075f, 1e-5); // facing +x
            EXPECT_FLOAT_EQ(m.size, 12);
        }
        if (m.x == 711 && m.y == 511) {
            EXPECT_FLOAT_EQ(m.color[1], 214 / 255.0f);
            EXPECT_NEAR(m.angle, -(1.5707963f + 1.57075f), 1e-5); // facing +z
        }
    }
    // The local marker: cyan, at the minimap's centre, turned by the camera's yaw.
    const HudMark* local = cyan(mini);
    ASSERT_NE(local, nullptr);
    EXPECT_FLOAT_EQ(local->x, 721);
    EXPECT_FLOAT_EQ(local->y, 521);
    EXPECT_FLOAT_EQ(local->angle, 0.5f + 3.1415f);
    // Scale: the same places at s = 2 on a window 1600 wide.
    std::vector<HudMark> big = hud_minimap_marks(1600, 2);
    ASSERT_NE(cyan(big), nullptr);
    EXPECT_FLOAT_EQ(cyan(big)->x, 1600 - 143 * 2 + 64 * 2);
    EXPECT_FLOAT_EQ(cyan(big)->y, (585 - 64) * 2);
    EXPECT_FLOAT_EQ(cyan(big)->size, 24);
}

TEST_F(MapViews, TracersAlongTheirFlight)
{
    // Filled from the end of the pool, so that the views visit every slot.
    const struct { float x, z, vx, vz; float mini_x, mini_y; bool inside; } tracers[] = {
        {110, 100, 2, 0, 731, 521, true},      // flying east
        {100, 80, 0, -3, 721, 541, true},      // flying north (towards smaller z)
        {164, 100, 1, 1, 785, 521, false},     // on the minimap's edge: outside
        {400, 400, -1, 0, 0, 0, false},
    };
    int slot = tracer_pool_size - 1;
    for (const auto& t : tracers) {
        Tracer& entry = tracer_pool[slot--];
        entry = Tracer{};
        entry.active = 1;
        entry.pos = {t.x, 30, t.z};
        entry.velocity = {t.vx, 0.5f, t.vz};
    }
    tracer_pool[0] = tracer_pool[tracer_pool_size - 1];
    tracer_pool[0].active = 0; // spent: on no view
    std::vector<HudMark> mini = hud_minimap_marks(w, s), full = hud_map_marks(w, s);
    EXPECT_EQ(count_picture(mini, &texture_tracer), 2);
    EXPECT_EQ(count_picture(full, &texture_tracer), 4);
    const float angles[2] = {-1.57075f, -(-1.5707963f + 1.57075f)};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        // The pool is scanned from slot 0: the last tracer placed comes first.
        const HudMark& m = mini[1 - i];
        EXPECT_EQ(m.picture, &texture_tracer);
        EXPECT_FLOAT_EQ(m.x, tracers[i].mini_x);
        EXPECT_FLOAT_EQ(m.y, tracers[i].mini_y);
        EXPECT_FLOAT_EQ(m.size, 15);
        EXPECT_NEAR(m.angle, angles[i], 1e-5);
        EXPECT_FLOAT_EQ(m.color[0] + m.color[1] + m.color[2], 3);
    }
    EXPECT_FLOAT_EQ(full[0].x, 143.5f + 400);
    EXPECT_FLOAT_EQ(full[0].y, 556.5f - 400);
}

TEST_F(MapViews, LocalMarkerWhileFollowingAfterDeath)
{
    // Dead and following a team mate: the camera is elsewhere.
    player_table[5].alive = 0;
    camera_mode = camera_mode_follow;
    camera_x = 300;
    camera_z = 40;
    EXPECT_EQ(cyan(hud_minimap_marks(w, s)), nullptr);
    std::vector<HudMark> full = hud_map_marks(w, s);
    const HudMark* marker = cyan(full);
    ASSERT_NE(marker, nullptr);
    EXPECT_FLOAT_EQ(marker->x, 443.5f);
    EXPECT_FLOAT_EQ(marker->y, 516.5f);
}

TEST_F(MapViews, CaptureTheFlagObjects)
{
    gamestate.gamemode = 0;
    CtfState& ctf = gamestate.gamemode_ctf;
    ctf.team_1_base = {300, 100, 40};  // 200 columns along +x: on the right border
    ctf.team_1_intel.pos = {120, 90, 40};
    ctf.team_2_base = {100, 10, 40};   // 90 columns along -z: on the top border
    ctf.team_2_intel.pos = {-50, 300, 40};
    connect_player(1, 0, 300, 100);    // a team mate at the first base: not on the minimap
    const struct { uint8_t flags; int intels; } cases[] = {{0, 2}, {1, 1}, {2, 1}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.flags));
        ctf.intel_flags = c.flags;
        std::vector<HudMark> mini = hud_minimap_marks(w, s), full = hud_map_marks(w, s);
        EXPECT_EQ(count_picture(mini, &texture_intel), c.intels);
        EXPECT_EQ(count_picture(full, &texture_intel), c.intels);
        EXPECT_EQ(count_picture(mini, &texture_medical), 2);
        EXPECT_EQ(count_picture(full, &texture_medical), 2);
        EXPECT_EQ(players_at(mini, 785, 521), 0);
        EXPECT_EQ(players_at(full, 443.5f, 456.5f), 1);
    }
    ctf.intel_flags = 0;
    std::vector<HudMark> mini = hud_minimap_marks(w, s);
    // Minimap order, each team: the base's square in the team colour at 94 %, the medical
    // sign in white, the intel in the team colour; everything clamped onto the border.
    struct Expected { const texture* picture; float x, y; float red; };
    const Expected minimap[] = {
        {nullptr, 785, 521, 41 / 255.0f},          {&texture_medical, 785, 521, 1},
        {&texture_intel, 741, 531, 44 / 255.0f},   {nullptr, 721, 585, 63 / 255.0f},
        {&texture_medical, 721, 585, 1},           {&texture_intel, 657, 457, 68 / 255.0f},
    };
    ASSERT_GE(mini.size(), 6u);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mini[i].picture, minimap[i].picture);
        EXPECT_FLOAT_EQ(mini[i].x, minimap[i].x);
        EXPECT_FLOAT_EQ(mini[i].y, minimap[i].y);
        EXPECT_FLOAT_EQ(mini[i].color[0], minimap[i].red);
        EXPECT_FLOAT_EQ(mini[i].size, 12);
        EXPECT_FLOAT_EQ(mini[i].angle, 0);
    }
    EXPECT_FLOAT_EQ(mini[0].color[1], 109 / 255.0f);
    EXPECT_FLOAT_EQ(mini[0].color[2], 239 / 255.0f);
    // The full map: the intel first, nothing clamped.
    std::vector<HudMark> full = hud_map_marks(w, s);
    const Expected map[] = {
        {&texture_intel, 263.5f, 466.5f, 44 / 255.0f}, {nullptr, 443.5f, 456.5f, 41 / 255.0f},
        {&texture_medical, 443.5f, 456.5f, 1},         {&texture_intel, 93.5f, 256.5f, 68 / 255.0f},
        {nullptr, 243.5f, 546.5f, 63 / 255.0f},        {&texture_medical, 243.5f, 546.5f, 1},
    };
    ASSERT_GE(full.size(), 6u);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(full[i].picture, map[i].picture);
        EXPECT_FLOAT_EQ(full[i].x, map[i].x);
        EXPECT_FLOAT_EQ(full[i].y, map[i].y);
        EXPECT_FLOAT_EQ(full[i].color[0], map[i].red);
    }
}

TEST_F(MapViews, TerritoriesAndTheirScores)
{
    gamestate.gamemode = 1;
    TcState& tc = gamestate.gamemode_tc;
    tc.territory_count = 5;
    const uint8_t owners[5] = {0, 1, 0, 2, 0};
    for (int i = 0; i < 5; i++)
        tc.territories[i] = {{float(80 + 10 * i), 100, 40}, owners[i]};
    tc.territories[5] = {{100, 100, 40}, 1}; // past the count: neither drawn nor counted
    std::vector<HudMark> mini = hud_minimap_marks(w, s);
    ASSERT_EQ(count_picture(mini, &texture_command), 5);
    const float reds[5] = {41 / 255.0f, 63 / 255.0f, 41 / 255.0f, 0, 41 / 255.0f};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mini[i].picture, &texture_command);
        EXPECT_FLOAT_EQ(mini[i].x, 657 + 44 + 10 * i);
        EXPECT_FLOAT_EQ(mini[i].y, 521);
        EXPECT_FLOAT_EQ(mini[i].color[0], reds[i]);
    }
    EXPECT_FLOAT_EQ(mini[3].color[1], 0); // no owner: black
    EXPECT_FLOAT_EQ(mini[1].color[1], 201 / 255.0f);
    EXPECT_EQ(count_picture(hud_map_marks(w, s), &texture_command), 5);

    char first[16], second[16];
    ASSERT_TRUE(hud_scoreboard_scores(first, second));
    EXPECT_STREQ(first, "3-5");
    EXPECT_STREQ(second, "1-5");
    gamestate.gamemode = 0;
    gamestate.gamemode_ctf.team_1_score = 2;
    gamestate.gamemode_ctf.team_2_score = 7;
    gamestate.gamemode_ctf.capture_limit = 10;
    ASSERT_TRUE(hud_scoreboard_scores(first, second));
    EXPECT_STREQ(first, "2-10");
    EXPECT_STREQ(second, "7-10");
    gamestate.gamemode = 2;
    EXPECT_FALSE(hud_scoreboard_scores(first, second));
}

TEST_F(MapViews, ScoreboardColumnsFillIndependently)
{
    for (PlayerRecord& p : player_table) p = {};
    connect_player(0, 255, 0, 0, 9);
    connect_player(3, 0, 0, 0, 1);
    connect_player(4, 1, 0, 0, 5);
    connect_player(8, 0, 0, 0, 4);
    connect_player(9, 7, 0, 0, 0);   // any other team sits with the spectators
    connect_player(12, 0, 0, 0, 4);  // equal to slot 8: slot order
    connect_player(20, 1, 0, 0, -2);
    player_table[30].score = 50;     // not connected: not listed
    std::vector<ScoreRow> rows = hud_scoreboard_rows();
    const ScoreRow expected[] = {
        {0, 2, 0, false}, {4, 1, 0, true}, {8, 0, 0, true},  {12, 0, 1, true},
        {3, 0, 2, true},  {9, 2, 1, false}, {20, 1, 1, true},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].slot, expected[i].slot);
        EXPECT_EQ(rows[i].column, expected[i].column);
        EXPECT_EQ(rows[i].row, expected[i].row);
        EXPECT_EQ(rows[i].show_score, expected[i].show_score);
    }
}
