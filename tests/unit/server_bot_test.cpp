// The bots: their map queries, grid search, target choice, aiming and decisions, and bots
// playing a match on a server without sockets, driven faster than real time.
#include "bot.h"

#include "log.h"
#include "map.h"
#include "player.h"
#include "server.h"
#include "server_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A flat floor whose top cell is at depth 40 (wire frame, z down), and blocks on it.
struct Ground {
    ServerMap map;
    static constexpr int floor = 40;
    Ground()
    {
        server_map_init(&map);
        for (int y = 0; y < server_map_y; y++)
            for (int x = 0; x < server_map_x; x++)
                server_map_set(&map, x, y, floor, 0x406020);
    }
    // A column of solid cells from depth top down to the floor.
    void pillar(int x, int y, int height)
    {
        for (int k = 1; k <= height; k++)
            server_map_set(&map, x, y, floor - k, 0x808080);
    }
    void wall_x(int x, int y0, int y1, int height)
    {
        for (int y = y0; y < y1; y++)
            pillar(x, y, height);
    }
    void hole(int x, int y) { server_map_set(&map, x, y, floor, server_map_air); }
};

struct SearchDeleter {
    void operator()(BotSearch* s) const { bot_search_destroy(s); }
};
std::unique_ptr<BotSearch, SearchDeleter> make_search() { return std::unique_ptr<BotSearch, SearchDeleter>(bot_search_create()); }

float angle(Vec3 a, Vec3 b)
{
    float c = (a.x * b.x + a.y * b.y + a.z * b.z) /
              (std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) * std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z));
    return std::acos(std::fmax(-1.0f, std::fmin(1.0f, c)));
}

Vec3 unit(Vec3 v)
{
    float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

TEST(BotMap, SolidityFollowsThePhysicsRules)
{
    Ground g;
    g.pillar(10, 10, 1);
    const struct { int x, y, z; bool solid; } cases[] = {
        {10, 10, 40, true},  {10, 10, 39, true},  {10, 10, 38, false}, {11, 10, 39, false},
        {-1, 10, 20, true},  {512, 10, 20, true}, {10, -1, 20, true},  {10, 512, 20, true},
        {10, 10, -5, false}, {10, 10, 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        EXPECT_EQ(bot_solid(&g.map, c.x, c.y, c.z), c.solid);
    }
    // The bottom layer reads the one above it: open water is not a floor.
    server_map_set(&g.map, 20, 20, 63, 0x0000FF);
    EXPECT_FALSE(bot_solid(&g.map, 20, 20, 63));
    server_map_set(&g.map, 20, 20, 62, 0x0000FF);
    EXPECT_TRUE(bot_solid(&g.map, 20, 20, 63));

    EXPECT_TRUE(bot_can_stand(&g.map, 5, 5, 40));
    EXPECT_FALSE(bot_can_stand(&g.map, 5, 5, 39));  // air there
    g.pillar(6, 6, 0);
    server_map_set(&g.map, 6, 6, 37, 0x808080);     // a ceiling three cells above the floor
    EXPECT_FALSE(bot_can_stand(&g.map, 6, 6, 40));
}

TEST(BotMap, FloorUnderABody)
{
    Ground g;
    g.pillar(30, 30, 2);
    // A body standing rests with its feet 2.25 below its position.
    EXPECT_EQ(bot_floor_depth(&g.map, {5.5f, 5.5f, 40 - 2.25f}), 40);
    EXPECT_EQ(bot_floor_depth(&g.map, {30.5f, 30.5f, 38 - 2.25f}), 38);
    // In the air over the floor: the floor below.
    EXPECT_EQ(bot_floor_depth(&g.map, {5.5f, 5.5f, 20.0f}), 40);
}

TEST(BotMap, LineOfSight)
{
    Ground g;
    g.wall_x(50, 40, 60, 3); // solid at depths 37..39
    const struct { Vec3 a, b; bool clear; } cases[] = {
        {{45.5f, 50.5f, 38.5f}, {55.5f, 50.5f, 38.5f}, false}, // through the wall
        {{45.5f, 50.5f, 35.5f}, {55.5f, 50.5f, 35.5f}, true},  // over it
        {{45.5f, 30.5f, 38.5f}, {55.5f, 30.5f, 38.5f}, true},  // beside it
        {{45.5f, 50.5f, 38.5f}, {45.5f, 50.5f, 41.5f}, false}, // into the floor
        {{45.5f, 50.5f, 38.5f}, {45.5f, 50.5f, 38.6f}, true},  // within one cell
        {{45.5f, 50.5f, 35.5f}, {55.5f, 50.5f, 39.5f}, false}, // dipping into the wall's top
        {{45.5f, 50.5f, 35.5f}, {55.5f, 50.5f, 37.5f}, true},  // passing just over it
        {{5.5f, 5.5f, 30.5f}, {-3.0f, 5.5f, 30.5f}, false},    // out of the map sideways
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.z << " -> " << c.b.x << "," << c.b.z);
        EXPECT_EQ(bot_line_clear(&g.map, c.a, c.b), c.clear);
        EXPECT_EQ(bot_line_clear(&g.map, c.b, c.a), c.clear);
    }
}

TEST(BotNav, StepsBetweenColumns)
{
    Ground g;
    g.pillar(11, 10, 1);
    g.pillar(12, 10, 3);
    g.pillar(13, 10, 2);
    // A shaft with its floor four cells down, and one five down.
    g.hole(10, 12);
    server_map_set(&g.map, 10, 12, 44, 0x406020);
    g.hole(10, 8);
    server_map_set(&g.map, 10, 8, 45, 0x406020);
    const struct { int x, y, z, nx, ny, depth; } cases[] = {
        {10, 10, 40, 10, 11, 40}, // level
        {10, 10, 40, 11, 10, 39}, // one up
        {11, 10, 39, 12, 10, 37}, // two up by a jump
        {10, 10, 40, 12, 10, -1}, // three up: walled
        {12, 10, 37, 13, 10, 38}, // one down
        {12, 10, 37, 11, 10, 39}, // two down
        {10, 11, 40, 10, 12, 44}, // into the shaft: four down
        {10, 9, 40, 10, 8, -1},   // a drop of five is too deep
        {511, 10, 40, 512, 10, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " -> " << c.nx << "," << c.ny);
        EXPECT_EQ(bot_step_depth(&g.map, c.x, c.y, c.z, c.nx, c.ny), c.depth);
    }
    // No jump without room above the head where it starts.
    server_map_set(&g.map, 11, 10, 34, 0x808080);
    EXPECT_EQ(bot_step_depth(&g.map, 11, 10, 39, 12, 10), -1);
}

// Every step of a path is one move from the one before, as bot_step_depth allows (or a dig).
void expect_walkable(const ServerMap* map, Vec3i start, const BotPath& path)
{
    int x = start.x, y = start.y, z = start.z;
    for (int i = 0; i < path.count; i++) {
        const BotStep& s = path.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " at " << s.x << "," << s.y << "," << int(s.z));
        ASSERT_LE(std::abs(s.x - x), 1);
        ASSERT_LE(std::abs(s.y - y), 1);
        if (!s.dig) {
            EXPECT_EQ(bot_step_depth(map, x, y, z, s.x, s.y), s.z);
        }
        x = s.x, y = s.y, z = s.z;
    }
}

TEST(BotNav, PathsAroundWallsAndUpSteps)
{
    Ground g;
    auto search = make_search();
    BotPath path;
    // Open ground: a straight way of 20 steps.
    Vec3i start{100, 100, 40};
    ASSERT_TRUE(bot_path_find(search.get(), &g.map, start, {120, 100, 40}, 5000, nullptr, 0, &path));
    EXPECT_TRUE(path.complete);
    EXPECT_EQ(path.count, 20);
    EXPECT_EQ(path.steps[path.count - 1].x, 120);
    expect_walkable(&g.map, start, path);

    // A wall of four with a gap at y = 110: the way goes through the gap and digs nothing.
    g.wall_x(110, 80, 110, 4);
    g.wall_x(110, 111, 130, 4);
    ASSERT_TRUE(bot_path_find(search.get(), &g.map, start, {120, 100, 40}, 20000, nullptr, 0, &path));
    EXPECT_TRUE(path.complete);
    bool through_gap = false;
    for (int i = 0; i < path.count; i++) {
        EXPECT_FALSE(path.steps[i].dig);
        if (path.steps[i].x == 110)
            through_gap = path.steps[i].y == 110;
    }
    EXPECT_TRUE(through_gap);
    expect_walkable(&g.map, start, path);

    // Stairs of one and two cells up onto a terrace: climbed, not dug.
    Ground stairs;
    for (int y = 0; y < 512; y++) {
        stairs.pillar(201, y, 1);
        for (int x = 202; x < 210; x++)
            stairs.pillar(x, y, 3);
    }
    Vec3i below{195, 50, 40};
    ASSERT_TRUE(bot_path_find(search.get(), &stairs.map, below, {205, 50, 37}, 5000, nullptr, 0, &path));
    EXPECT_TRUE(path.complete);
    EXPECT_EQ(path.steps[path.count - 1].z, 37);
    for (int i = 0; i < path.count; i++)
        EXPECT_FALSE(path.steps[i].dig);
    expect_walkable(&stairs.map, below, path);
}

TEST(BotNav, WalledInDigsOut)
{
    Ground g;
    // A closed pen of walls five high around (300, 300).
    for (int i = 295; i <= 305; i++) {
        g.pillar(i, 295, 5);
        g.pillar(i, 305, 5);
        g.pillar(295, i, 5);
        g.pillar(305, i, 5);
    }
    auto search = make_search();
    BotPath path;
    Vec3i start{300, 300, 40};
    ASSERT_TRUE(bot_path_find(search.get(), &g.map, start, {330, 300, 40}, 20000, nullptr, 0, &path));
    EXPECT_TRUE(path.complete);
    int digs = 0;
    for (int i = 0; i < path.count; i++)
        if (path.steps[i].dig) {
            digs++;
            EXPECT_TRUE(path.steps[i].x == 305 || path.steps[i].x == 295 || path.steps[i].y == 295 ||
                        path.steps[i].y == 305);
        }
    EXPECT_EQ(digs, 1);
    expect_walkable(&g.map, start, path);
}

TEST(BotNav, BudgetEndsNearestTheGoalAndAvoidedSpotsAreWalkedAround)
{
    Ground g;
    auto search = make_search();
    BotPath path;
    Vec3i start{20, 20, 40};
    // Too few columns to reach the far end: the way ends part-way, nearer the goal.
    ASSERT_TRUE(bot_path_find(search.get(), &g.map, start, {480, 480, 40}, 50, nullptr, 0, &path));
    EXPECT_FALSE(path.complete);
    ASSERT_GT(path.count, 0);
    const BotStep& end = path.steps[path.count - 1];
    EXPECT_GT(end.x + end.y, start.x + start.y + 20);
    expect_walkable(&g.map, start, path);

    // A spot to avoid on the straight line: the way bends around it.
    BotAvoid avoid{30, 20, 2};
    ASSERT_TRUE(bot_path_find(search.get(), &g.map, start, {40, 20, 40}, 5000, &avoid, 1, &path));
    EXPECT_TRUE(path.complete);
    for (int i = 0; i < path.count; i++)
        EXPECT_FALSE(std::abs(path.steps[i].x - 30) <= 2 && std::abs(path.steps[i].y - 20) <= 2)
            << path.steps[i].x << "," << path.steps[i].y;

    // A goal nobody can reach (inside solid rock) still gives a way towards it.
    for (int x = 60; x < 70; x++)
        g.wall_x(x, 60, 70, 20);
    ASSERT_TRUE(bot_path_find(search.get(), &g.map, {50, 65, 40}, {65, 65, 40}, 3000, nullptr, 0, &path));
    EXPECT_GT(path.steps[path.count - 1].x, 50);
}

// The shared physics walks a body along a found path: the keys come from bot_walk_keys, the
// map of the physics is the client's map module filled from the same cells.
TEST(BotNav, ThePhysicsWalksAPathUpAStepAndATwoCellJump)
{
    Ground g;
    for (int y = 90; y < 110; y++) {
        g.pillar(105, y, 1);
        for (int x = 106; x < 120; x++)
            g.pillar(x, y, 3);
    }
    map_init();
    std::vector<int> written;
    for (int y = 80; y < 120; y++)
        for (int x = 90; x < 125; x++)
            for (int z = 30; z <= 40; z++)
                if (server_map_get(&g.map, x, y, z) != server_map_air) {
                    map_cell_set(x, 63 - z, y, 0x336699);
                    written.push_back(x + y * 512 + z * 512 * 512);
                }
    static double clock_now = 0;
    player_set_clock([] { return clock_now; });
    auto search = make_search();
    BotPath path;
    Vec3i start{95, 100, 40};
    ASSERT_TRUE(bot_path_find(search.get(), &g.map, start, {112, 100, 37}, 5000, nullptr, 0, &path));
    ASSERT_TRUE(path.complete);

    PlayerRecord body{};
    player_reset(body);
    body.connected = body.alive = 1;
    Vec3 spawn = frame_position_from_wire({95.5f, 100.5f, 40 - 2.25f});
    body.pos = body.eye = {spawn.x, spawn.y, spawn.z};
    int next = 0;
    const float dt = 1.0f / 32;
    for (int tick = 0; tick < 32 * 20 && next < path.count; tick++) {
        clock_now += dt;
        Vec3 wire = frame_position_to_wire({body.pos.x, body.pos.y, body.pos.z});
        const BotStep& s = path.steps[next];
        Vec3 to{s.x + 0.5f - wire.x, s.y + 0.5f - wire.y, 0};
        if (std::hypot(to.x, to.y) < 0.45f) {
            next++;
            continue;
        }
        Vec3 facing = unit({to.x, to.y, 0});
        Vec3 o = frame_direction_from_wire(facing);
        body.orientation = {o.x, o.y, o.z};
        body.move_bits = bot_walk_keys(facing, to);
        if (s.z < bot_floor_depth(&g.map, wire) && !body.airborne && std::hypot(to.x, to.y) < 1.3f)
            body.jump_request = 1;
        player_physics_step(body, dt, 255);
    }
    Vec3 end = frame_position_to_wire({body.pos.x, body.pos.y, body.pos.z});
    EXPECT_EQ(next, path.count);
    EXPECT_NEAR(end.x, 112.5f, 0.6f);
    EXPECT_NEAR(end.y, 100.5f, 0.6f);
    EXPECT_EQ(bot_floor_depth(&g.map, end), 37);
    for (int cell : written)
        map_cell_set(cell % 512, 63 - cell / (512 * 512), cell / 512 % 512, -1);
    player_set_clock(nullptr);
}

TEST(BotThink, GoalsFollowTheObjective)
{
    BotKnowledge k;
    k.mode = 0;
    k.ctf.team_1_intel.pos = {40, 256, 38};
    k.ctf.team_2_intel.pos = {472, 256, 38};
    k.ctf.team_1_base = {64, 256, 38};
    k.ctf.team_2_base = {448, 256, 38};
    auto player = [&](int id, uint8_t team, Vec3 pos) {
        k.players[id].connected = k.players[id].alive = true;
        k.players[id].team = team;
        k.players[id].pos = pos;
    };
    player(0, 0, {100, 256, 36});
    player(1, 1, {110, 256, 36}); // an enemy ten blocks away
    player(2, 0, {300, 256, 36});
    player(3, 1, {200, 256, 36}); // an enemy a hundred blocks away

    BotGoal g = bot_goal_choose(k, 0, k.players[0].pos, -1);
    EXPECT_EQ(g.kind, BotGoalKind::enemy_intel);
    EXPECT_FLOAT_EQ(g.pos.x, 472);
    g = bot_goal_choose(k, 0, k.players[0].pos, 1);
    EXPECT_EQ(g.kind, BotGoalKind::enemy);
    EXPECT_EQ(g.target, 1);
    g = bot_goal_choose(k, 0, k.players[0].pos, 3); // seen, but far: the objective goes on
    EXPECT_EQ(g.kind, BotGoalKind::enemy_intel);
    g = bot_goal_choose(k, 1, k.players[1].pos, -1); // the other team's bot heads the other way
    EXPECT_FLOAT_EQ(g.pos.x, 40);

    k.ctf.intel_flags = 2; // the second team's intel carried ...
    k.ctf.team_2_intel.carrier = 0; // ... by bot 0: home with it, enemies or not
    g = bot_goal_choose(k, 0, k.players[0].pos, 1);
    EXPECT_EQ(g.kind, BotGoalKind::home);
    EXPECT_FLOAT_EQ(g.pos.x, 64);
    g = bot_goal_choose(k, 2, k.players[2].pos, -1); // a team-mate 200 away goes on to the intel's place
    EXPECT_EQ(g.kind, BotGoalKind::enemy_intel);
    player(4, 0, {150, 256, 36});
    g = bot_goal_choose(k, 4, k.players[4].pos, -1); // one 50 away covers the carrier
    EXPECT_EQ(g.kind, BotGoalKind::escort);
    EXPECT_EQ(g.target, 0);
    k.players[4].connected = k.players[4].alive = false;

    k.ctf.intel_flags = 1; // the first team's intel carried by enemy 3, a hundred blocks away:
    k.ctf.team_1_intel.carrier = 3;
    g = bot_goal_choose(k, 2, k.players[2].pos, 3); // chased when seen, however far
    EXPECT_EQ(g.kind, BotGoalKind::enemy);
    EXPECT_EQ(g.target, 3);
    g = bot_goal_choose(k, 2, k.players[2].pos, -1); // unseen, the objective goes on
    EXPECT_EQ(g.kind, BotGoalKind::enemy_intel);
    g = bot_goal_choose(k, 0, k.players[0].pos, -1); // thirty blocks from bot 0 without sight: heard
    k.players[3].pos = {130, 256, 36};
    g = bot_goal_choose(k, 0, k.players[0].pos, -1);
    EXPECT_EQ(g.kind, BotGoalKind::enemy);
    EXPECT_EQ(g.target, 3);

    // Territories: the nearest not held by the own team.
    k.mode = 1;
    k.tc.territory_count = 3;
    k.tc.territories[0] = {{120, 256, 38}, 0};
    k.tc.territories[1] = {{200, 256, 38}, 1};
    k.tc.territories[2] = {{150, 256, 38}, 2};
    g = bot_goal_choose(k, 0, k.players[0].pos, -1);
    EXPECT_EQ(g.kind, BotGoalKind::territory);
    EXPECT_EQ(g.target, 2);
    g = bot_goal_choose(k, 1, k.players[1].pos, -1);
    EXPECT_EQ(g.target, 0);
}

// A defender keeps to its intel by the base (and takes it back when it lies out in the field),
// fights enemies near it, and hunts the thief of its intel like anyone.
TEST(BotThink, DefendersKeepToTheirBase)
{
    BotKnowledge k;
    k.mode = 0;
    k.ctf.team_1_intel.pos = {40, 256, 38};
    k.ctf.team_2_intel.pos = {472, 256, 38};
    k.ctf.team_1_base = {64, 256, 38};
    k.ctf.team_2_base = {448, 256, 38};
    auto player = [&](int id, uint8_t team, Vec3 pos) {
        k.players[id].connected = k.players[id].alive = true;
        k.players[id].team = team;
        k.players[id].pos = pos;
    };
    player(0, 0, {150, 256, 36}); // the defender, out in the field after a life
    player(1, 1, {165, 256, 36}); // an enemy fifteen blocks from it
    k.intel_home[0] = k.ctf.team_1_intel.pos;
    k.intel_home[1] = k.ctf.team_2_intel.pos;
    BotGoal g = bot_goal_choose(k, 0, k.players[0].pos, -1, true);
    EXPECT_EQ(g.kind, BotGoalKind::defend);
    EXPECT_FLOAT_EQ(g.pos.x, 40); // its intel's place by the base
    g = bot_goal_choose(k, 0, k.players[0].pos, 1, true); // seen: fought
    EXPECT_EQ(g.kind, BotGoalKind::enemy);
    g = bot_goal_choose(k, 0, k.players[0].pos, 1, false); // an attacker passes one fifteen blocks off
    EXPECT_EQ(g.kind, BotGoalKind::enemy_intel);
    k.players[1].pos = {155, 256, 36};
    g = bot_goal_choose(k, 0, k.players[0].pos, 1, false); // and fights one five blocks off
    EXPECT_EQ(g.kind, BotGoalKind::enemy);
    k.ctf.team_1_intel.pos = {120, 250, 38}; // dropped out in the field: taken back
    g = bot_goal_choose(k, 0, k.players[0].pos, -1, true);
    EXPECT_EQ(g.kind, BotGoalKind::defend);
    EXPECT_FLOAT_EQ(g.pos.x, 120);
    g = bot_goal_choose(k, 0, {400, 256, 36}, -1, true); // but from far off, back to its place
    EXPECT_FLOAT_EQ(g.pos.x, 40);
    k.ctf.intel_flags = 1; // carried off by the enemy: hunted
    k.ctf.team_1_intel.carrier = 1;
    g = bot_goal_choose(k, 0, k.players[0].pos, -1, true);
    EXPECT_EQ(g.kind, BotGoalKind::enemy);
    EXPECT_EQ(g.target, 1);
}

// The skill levels: every level reacts later, aims worse, turns slower and sees less than the
// one above it; the aim error grows with distance and with the target's speed across the view.
TEST(BotThink, SkillLevelsAndTheAimError)
{
    for (int level = bot_skill_min; level < bot_skill_max; level++) {
        SCOPED_TRACE(level);
        const BotSkill& a = bot_skill(level);
        const BotSkill& b = bot_skill(level + 1);
        EXPECT_GT(a.reaction_min, b.reaction_min);
        EXPECT_GT(bot_aim_error(a, 3, 20, 0), bot_aim_error(b, 3, 20, 0));
        EXPECT_GT(bot_aim_error(a, 3, 20, 0.3f), bot_aim_error(b, 3, 20, 0.3f));
        EXPECT_LT(a.turn_max, b.turn_max);
        EXPECT_LT(a.view_half_angle, b.view_half_angle);
    }
    EXPECT_EQ(&bot_skill(0), &bot_skill(bot_skill_min));
    EXPECT_EQ(&bot_skill(9), &bot_skill(bot_skill_max));
    const BotSkill& s = bot_skill(bot_skill_default);
    // The default level at 0, 20 and 40 blocks, still: the error grows by the same step each
    // error_distance.
    float e0 = bot_aim_error(s, 3, 0, 0), e20 = bot_aim_error(s, 3, 20, 0), e40 = bot_aim_error(s, 3, 40, 0);
    EXPECT_FLOAT_EQ(e0, s.error_settled);
    EXPECT_FLOAT_EQ(e20, s.error_settled * (1 + 20 / s.error_distance));
    EXPECT_NEAR(e40 - e20, e20 - e0, 1e-6);
    // A target crossing the view at a radian a second adds the hand's lag.
    EXPECT_FLOAT_EQ(bot_aim_error(s, 3, 20, 1.0f) - e20, s.error_lag);
    // Right after the target appears the error is error_first times the settled one.
    EXPECT_FLOAT_EQ(bot_aim_error(s, 0, 0, 0), s.error_settled * s.error_first);

    // Over many settled aims, a target running sideways at 8 blocks a second 20 blocks off is
    // missed by more than one standing still.
    uint32_t seed = 11;
    Vec3 eye{100, 100, 30}, target{100, 120, 30};
    double still = 0, running = 0;
    for (int trial = 0; trial < 300; trial++) {
        for (Vec3 velocity : {Vec3{0, 0, 0}, Vec3{8, 0, 0}}) {
            BotAim a;
            Vec3 d{0, 1, 0};
            for (int i = 0; i < 96; i++)
                d = bot_aim_update(&a, 1, d, eye, target, velocity, 50.0f + i / 32.0f, 1 / 32.0f, &seed, s);
            (velocity.x ? running : still) += angle(d, {0, 1, 0});
        }
    }
    EXPECT_GT(running, still * 1.5);
}

TEST(BotThink, VisibleEnemies)
{
    Ground g;
    g.wall_x(60, 0, 40, 6);
    BotKnowledge k;
    auto player = [&](int id, uint8_t team, Vec3 pos) {
        k.players[id].connected = k.players[id].alive = true;
        k.players[id].team = team;
        k.players[id].pos = pos;
    };
    float stand = 40 - 2.25f;
    player(0, 0, {50.5f, 20.5f, stand});
    player(1, 1, {70.5f, 20.5f, stand}); // behind the wall
    player(2, 1, {50.5f, 60.5f, stand}); // in the open, 40 away
    player(3, 0, {50.5f, 25.5f, stand}); // a team-mate nearer
    Vec3 eye = bot_eye(k.players[0].pos, false);
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 100), 2);
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 30), -1); // out of range
    player(4, 1, {50.5f, 45.5f, stand});
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 100), 4); // the nearer one
    k.players[4].alive = false;
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 100), 2);

    // Looking away (along -y, player 2 is along +y): not noticed, unless already fought or
    // near enough to be heard.
    Vec3 away{0, -1, 0};
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 100, away, 1.0f), -1);
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 100, away, 1.0f, 2), 2);
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 100, {0, 1, 0}, 1.0f), 2);
    player(5, 1, {50.5f, 14.5f, stand}); // six blocks behind
    EXPECT_EQ(bot_visible_enemy(&g.map, k, 0, eye, 100, {0, 1, 0}, 1.0f), 5);
}

TEST(BotThink, AimTakesAReactionTimeTurnsLikeAHandAndSettles)
{
    uint32_t seed = 7;
    const float dt = 1.0f / 32;
    Vec3 eye{100, 100, 30};
    Vec3 target{100, 130, 30}; // 90 degrees to the left of the facing
    Vec3 facing{1, 0, 0};
    BotAim aim;
    // A practised player's aim (level 4).
    const BotSkill& skill = bot_skill(4);
    Vec3 o = bot_aim_update(&aim, 5, facing, eye, target, {}, 10.0f, dt, &seed, skill);
    // One tick turns at most 7 radians a second.
    EXPECT_LE(angle(o, facing), 7.0f * dt + 1e-4f);
    EXPECT_GT(angle(o, facing), 0.05f);
    EXPECT_GE(aim.reaction, 0.25f);
    EXPECT_LE(aim.reaction, 0.6f);
    float t = 10.0f;
    // Within the reaction time nothing is fired, however well aimed.
    EXPECT_FALSE(bot_aim_ready(aim, unit({0, 30, 0}), eye, target, t + 0.2f));
    int ready_ticks = 0, ticks = 0;
    double error_late = 0;
    for (int i = 0; i < 32 * 4; i++) {
        t += dt;
        o = bot_aim_update(&aim, 5, o, eye, target, {}, t, dt, &seed, skill);
        if (t > 12.0f) {
            ticks++;
            error_late += angle(o, {0, 1, 0});
            ready_ticks += bot_aim_ready(aim, o, eye, target, t);
        }
    }
    // Settled: off by about a degree on average, and ready to fire most of the time.
    EXPECT_LT(error_late / ticks, 0.05);
    EXPECT_GT(error_late / ticks, 0.002); // never perfect
    EXPECT_GT(ready_ticks, ticks / 2);

    // Over many fresh sightings, the first aim after the reaction time is off more than a
    // settled one: a person's first shot is the worst.
    double first = 0, settled = 0;
    for (int trial = 0; trial < 200; trial++) {
        BotAim a;
        Vec3 d = unit({0, 30, 0});
        float now = 100.0f + trial;
        for (int i = 0; i < 12; i++)
            d = bot_aim_update(&a, trial % 20, d, eye, target, {}, now + i * dt, dt, &seed, skill);
        first += angle(d, {0, 1, 0});
        for (int i = 12; i < 80; i++)
            d = bot_aim_update(&a, trial % 20, d, eye, target, {}, now + i * dt, dt, &seed, skill);
        settled += angle(d, {0, 1, 0});
    }
    EXPECT_GT(first, settled * 1.5);
}

TEST(BotThink, RaysMeetTheBodyParts)
{
    Vec3 pos{50, 50, 37.75f}; // standing on the floor at 40
    const struct { float height; int part; } cases[] = {
        {-0.85f, bot_hit_head}, {-0.1f, bot_hit_torso}, {1.0f, bot_hit_legs}, {-1.6f, -1}, {2.5f, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        float distance = 0;
        EXPECT_EQ(bot_ray_body({40, 50, pos.z + c.height}, {1, 0, 0}, pos, false, &distance), c.part);
        if (c.part >= 0) {
            EXPECT_NEAR(distance, 10 - (c.part == bot_hit_head ? 0.3f : c.part == bot_hit_torso ? 0.4f : 0.35f), 1e-4f);
        }
    }
    // Beside the body, and behind the ray's origin: nothing.
    EXPECT_EQ(bot_ray_body({40, 51, pos.z}, {1, 0, 0}, pos, false, nullptr), -1);
    EXPECT_EQ(bot_ray_body({60, 50, pos.z}, {1, 0, 0}, pos, false, nullptr), -1);
    // A crouching body is lower: a shot at standing head height passes over it.
    EXPECT_EQ(bot_ray_body({40, 50, pos.z - 1.12f}, {1, 0, 0}, pos, true, nullptr), -1);
    // The aim point and the eye lie inside the torso and the head.
    Vec3 aim = bot_aim_point(pos, false);
    EXPECT_EQ(bot_ray_body({40, 50, aim.z}, {1, 0, 0}, pos, false, nullptr), bot_hit_torso);
    Vec3 eye = bot_eye(pos, false);
    EXPECT_EQ(bot_ray_body({40, 50, eye.z}, {1, 0, 0}, pos, false, nullptr), bot_hit_head);
}

TEST(BotThink, SpreadStaysWithinTheWeaponsCone)
{
    uint32_t seed = 3;
    // Each axis moves by less than twice the spread: the cone's half-angle is below 2·√3·spread.
    const float spread[3] = {0.006f, 0.012f, 0.024f};
    for (uint8_t w = 0; w < 3; w++) {
        float widest = 0;
        for (int i = 0; i < 2000; i++)
            widest = std::fmax(widest, angle(bot_spread({0, 1, 0}, w, &seed), {0, 1, 0}));
        EXPECT_LT(widest, 2 * 1.7321f * spread[w] + 1e-4f) << int(w);
        EXPECT_GT(widest, spread[w] * 0.5f) << int(w);
    }
}

TEST(BotThink, ReloadDecisions)
{
    const struct { uint8_t weapon; int magazine, reserve; bool in_sight, reload; } cases[] = {
        {0, 0, 50, true, true},    // empty: always
        {0, 4, 50, false, true},   // below half, nobody in sight
        {0, 4, 50, true, false},   // below half but fighting
        {0, 5, 50, false, false},  // half
        {0, 10, 50, false, false}, // full
        {0, 0, 0, false, false},   // nothing to load
        {1, 14, 120, false, true},
        {1, 15, 120, false, false},
        {2, 2, 48, false, true},
        {2, 6, 48, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.weapon) << " " << c.magazine << "/" << c.reserve);
        EXPECT_EQ(bot_should_reload(c.weapon, c.magazine, c.reserve, c.in_sight), c.reload);
    }
}

// The grenade's own bouncing-point physics (z down, gravity one block per tick each second),
// stepped until it first touches the floor at depth 40.
struct Landing {
    float x, y, time;
};
Landing fly(Vec3 p, Vec3 v)
{
    const float dt = 1.0f / 128;
    for (float t = 0; t < 5; t += dt) {
        v.z += dt;
        p = {p.x + v.x * 32 * dt, p.y + v.y * 32 * dt, p.z + v.z * 32 * dt};
        if (p.z >= 40)
            return {p.x, p.y, t};
    }
    return {p.x, p.y, 99};
}

TEST(BotThink, GrenadesLandNearTheTarget)
{
    Vec3 from{100, 100, 40 - 2.25f};
    const struct { Vec3 target; bool thrown; } cases[] = {
        {{112, 100, 37.75f}, true}, {{100, 125, 37.75f}, true}, {{90, 90, 37.75f}, true},
        {{103, 100, 37.75f}, false}, // too near to throw at
        {{140, 100, 37.75f}, false}, // too far
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target.x << "," << c.target.y);
        Vec3 v;
        float fuse = 0;
        ASSERT_EQ(bot_grenade_throw(from, c.target, &v, &fuse), c.thrown);
        if (!c.thrown)
            continue;
        EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-4f); // thrown at the facing's speed
        Landing l = fly(from, v);
        EXPECT_LT(std::hypot(l.x - c.target.x, l.y - c.target.y), 2.0f);
        EXPECT_GT(fuse, l.time); // not in the air
        EXPECT_LT(fuse, l.time + 1.0f);
        EXPECT_LE(fuse, 3.0f);
    }
}

TEST(BotThink, WalkKeysPointTheWay)
{
    const struct { Vec3 facing, want; uint8_t keys; } cases[] = {
        {{1, 0, 0}, {5, 0, 0}, 0x01},
        {{1, 0, 0}, {-5, 0, 0}, 0x02},
        {{1, 0, 0}, {0, 5, 0}, 0x08},  // the physics' right of +x is +y
        {{1, 0, 0}, {0, -5, 0}, 0x04},
        {{1, 0, 0}, {5, 5, 0}, 0x09},
        {{0, 1, 0}, {-3, 3, 0}, 0x09}, // facing +y: right is -x
        {{0, 1, 0}, {0, -1, 0}, 0x02},
        {{1, 0, 0.9f}, {5, 0.5f, 0}, 0x01}, // looking down: the horizontal part counts
        {{1, 0, 0}, {0, 0, 3}, 0x00},       // nowhere to go horizontally
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.want.x << "," << c.want.y);
        EXPECT_EQ(bot_walk_keys(c.facing, c.want), c.keys);
    }
}

TEST(BotThink, NoProgressForTenSecondsIsAStall)
{
    BotProgress p;
    bot_progress_reset(&p, 0);
    EXPECT_FALSE(bot_progress_stalled(&p, 50, 0, 0.5f));
    EXPECT_FALSE(bot_progress_stalled(&p, 49.5f, 0, 9.0f));  // less than a block nearer
    EXPECT_FALSE(bot_progress_stalled(&p, 50, 0, 10.4f));
    EXPECT_TRUE(bot_progress_stalled(&p, 50, 0, 10.6f));
    EXPECT_FALSE(bot_progress_stalled(&p, 48, 0, 11.0f));    // two nearer: progress
    EXPECT_FALSE(bot_progress_stalled(&p, 60, 1, 20.0f));    // a new step reached on a detour
    EXPECT_FALSE(bot_progress_stalled(&p, 60, 1, 29.9f));
    EXPECT_TRUE(bot_progress_stalled(&p, 60, 1, 30.1f));
}

} // namespace

namespace {

// What a match of bots did, watched from the server's records after every round.
struct MatchWatch {
    struct Life {
        Vec3 spawn, anchor;
        uint32_t anchor_time = 0;
        bool alive = false;
    } lives[server_slots];
    float farthest[server_slots] = {};  // from a spawn, over all lives
    uint32_t longest_still_ms[server_slots] = {};
    int shots[server_slots] = {};
    uint32_t last_shot[server_slots] = {};
    int kills = 0, captures = 0, deaths = 0, reloads = 0, grenades = 0;
    bool left_map = false;
    bool reloading[server_slots] = {};
    uint8_t grenades_held[server_slots] = {};

    void look(const Server& s, uint32_t now)
    {
        for (int slot = 0; slot < server_slots; slot++) {
            const ServerClient& c = s.clients[slot];
            Life& l = lives[slot];
            if (c.stage != ClientStage::joined || !c.alive) {
                l.alive = false;
                continue;
            }
            if (c.pos.x < 0 || c.pos.x >= 512 || c.pos.y < 0 || c.pos.y >= 512 || c.pos.z > 64 || !std::isfinite(c.pos.z))
                left_map = true;
            if (!l.alive) {
                l = {c.pos, c.pos, now, true};
                grenades_held[slot] = c.grenades;
                reloading[slot] = c.reload_at;
                continue;
            }
            farthest[slot] = std::fmax(farthest[slot], std::hypot(c.pos.x - l.spawn.x, c.pos.y - l.spawn.y));
            if (std::hypot(c.pos.x - l.anchor.x, c.pos.y - l.anchor.y) > 2.0f) {
                l.anchor = c.pos;
                l.anchor_time = now;
            }
            longest_still_ms[slot] = std::max(longest_still_ms[slot], now - l.anchor_time);
            if (c.reload_at && !reloading[slot])
                reloads++;
            reloading[slot] = c.reload_at;
            if (c.grenades < grenades_held[slot])
                grenades++;
            grenades_held[slot] = c.grenades;
            if (c.shot_time && c.shot_time != last_shot[slot]) {
                last_shot[slot] = c.shot_time;
                shots[slot]++;
            }
        }
    }
};

struct ServerDeleter {
    void operator()(Server* s) const
    {
        server_close(s);
        delete s;
    }
};

// Five minutes of capture the flag between bots on a server without sockets, its clock driven
// in ticks as fast as they run.
void play_match(ServerOptions options, int bots)
{
    log_set_threshold(LOG_WARN);
    std::unique_ptr<Server, ServerDeleter> server(new Server);
    options.open_socket = false;
    options.manual_clock = true;
    ASSERT_TRUE(server_open(server.get(), options));
    server_bots_init(server.get(), bots);
    MatchWatch watch;
    uint32_t kills_before[server_slots] = {}, captures_before[server_slots] = {}, deaths_before[server_slots] = {};
    const uint32_t start = 1000, length = 5 * 60 * 1000;
    for (uint32_t now = start; now <= start + length; now += server_tick_ms) {
        server_clock_set(server.get(), now);
        server_service(server.get(), 0);
        watch.look(*server, now);
        // Scores start again with a new round: count what each round added.
        for (int slot = 0; slot < server_slots; slot++) {
            const ServerClient& c = server->clients[slot];
            auto count = [](uint32_t value, uint32_t* before, int* total) {
                if (value > *before)
                    *total += int(value - *before);
                *before = value;
            };
            count(c.kills - 10 * c.captures, &kills_before[slot], &watch.kills);
            count(c.captures, &captures_before[slot], &watch.captures);
            count(c.deaths, &deaths_before[slot], &watch.deaths);
        }
    }
    log_set_threshold(LOG_INFO);
    int team_size[2] = {};
    for (int slot = 0; slot < bots; slot++) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        const ServerClient& c = server->clients[slot];
        ASSERT_EQ(c.stage, ClientStage::joined);
        EXPECT_TRUE(server_bot_in_slot(server.get(), slot));
        team_size[c.team]++;
        EXPECT_GT(watch.farthest[slot], 30.0f);
        EXPECT_GT(watch.shots[slot], 0);
        EXPECT_LE(watch.longest_still_ms[slot], 20000u);
    }
    EXPECT_EQ(team_size[0], bots / 2);
    EXPECT_EQ(team_size[1], bots / 2);
    EXPECT_GT(watch.kills, 0);
    EXPECT_GT(watch.deaths, 0);
    EXPECT_GE(watch.captures, 1);
    EXPECT_GT(watch.reloads, 0);
    EXPECT_GT(watch.grenades, 0);
    EXPECT_FALSE(watch.left_map);
    printf("bot match: %d kills, %d deaths, %d captures, %d reloads, %d grenades\n", watch.kills, watch.deaths,
           watch.captures, watch.reloads, watch.grenades);
    for (int slot = 0; slot < bots; slot++)
        printf("  slot %d: farthest %.0f, %d shots, still for %u ms at most\n", slot, watch.farthest[slot],
               watch.shots[slot], watch.longest_still_ms[slot]);
}

TEST(BotMatch, FiveMinutesOnTheServersOwnMap) { play_match(ServerOptions{}, 6); }

// Territory control: bots go for the territories the other team holds and take some.
TEST(BotMatch, TerritoriesChangeHandsInFiveMinutes)
{
    log_set_threshold(LOG_WARN);
    std::unique_ptr<Server, ServerDeleter> server(new Server);
    ServerOptions options;
    options.open_socket = false;
    options.manual_clock = true;
    options.mode = 1;
    ASSERT_TRUE(server_open(server.get(), options));
    server_bots_init(server.get(), 6);
    uint8_t owner[territory_max];
    for (int i = 0; i < server->match.territory_count; i++)
        owner[i] = server->match.territories[i].team;
    int taken = 0;
    MatchWatch watch;
    for (uint32_t now = 1000; now <= 1000 + 5 * 60 * 1000; now += server_tick_ms) {
        server_clock_set(server.get(), now);
        server_service(server.get(), 0);
        watch.look(*server, now);
        for (int i = 0; i < server->match.territory_count; i++)
            if (server->match.territories[i].team != owner[i]) {
                owner[i] = server->match.territories[i].team;
                taken++;
            }
    }
    log_set_threshold(LOG_INFO);
    EXPECT_GT(taken, 0);
    for (int slot = 0; slot < 6; slot++) {
        EXPECT_GT(watch.farthest[slot], 20.0f) << slot;
        EXPECT_LE(watch.longest_still_ms[slot], 20000u) << slot;
    }
    EXPECT_FALSE(watch.left_map);
    printf("territory match: %d territories taken\n", taken);
}

// A match of bots on the play command's world (make_map's), its clock run in ticks as fast as
// they go: what the server's tally adds up to.
struct SimulatedMatch {
    double minutes = 0;
    uint32_t kills = 0, headshots = 0, captures = 0, pickups = 0, rounds = 0;
    double first_round_minutes = 0; // 0: no round was won
    double kills_per_minute() const { return kills / minutes; }
    double headshot_share() const { return kills ? double(headshots) / kills : 0; }
};

SimulatedMatch simulate(int skill, int bots, int minutes, bool until_round_end, int capture_limit = 10,
                        uint32_t seed = 0)
{
    log_set_threshold(LOG_WARN);
    std::unique_ptr<Server, ServerDeleter> server(new Server);
    ServerOptions options;
    options.open_socket = false;
    options.manual_clock = true;
    options.world_seed = map_default_seed;
    options.bot_skill = skill;
    options.capture_limit = capture_limit;
    options.bot_seed = seed;
    SimulatedMatch result;
    if (!server_open(server.get(), options)) {
        ADD_FAILURE() << "the server did not open";
        return result;
    }
    server_bots_init(server.get(), bots);
    const uint32_t start = 1000, length = uint32_t(minutes) * 60 * 1000;
    uint32_t now = start;
    for (; now <= start + length; now += server_tick_ms) {
        server_clock_set(server.get(), now);
        server_service(server.get(), 0);
        if (until_round_end && server->tally.rounds)
            break;
    }
    log_set_threshold(LOG_INFO);
    const ServerTally& t = server->tally;
    result.minutes = double(now - start) / 60000.0;
    // Kills by a player's weapon, spade or grenade; falls and team changes are not counted.
    result.kills = t.kills[0] + t.kills[1] + t.kills[2] + t.kills[3];
    result.headshots = t.kills[1];
    result.captures = t.captures;
    result.pickups = t.pickups;
    result.rounds = t.rounds;
    if (t.rounds)
        result.first_round_minutes = double(t.first_round_end - start) / 60000.0;
    return result;
}

// Ten bots for twenty minutes at each skill level, two matches of their own random choices a
// level: the headshot share of their kills stays in a band around what people get (about a
// fifth of the kills), and the best level kills clearly more often than the first.
TEST(BotSkillMatch, HeadshotShareAndPacePerLevel)
{
    const struct {
        int skill;
        double share_min, share_max;
    } bands[] = {{1, 0.10, 0.30}, {2, 0.08, 0.26}, {3, 0.08, 0.26}, {4, 0.10, 0.30}, {5, 0.12, 0.34}};
    printf("skill | kills/min | headshots | pick-ups | captures (a 20-minute match)\n");
    double rates[bot_skill_max + 1] = {};
    for (const auto& band : bands) {
        SCOPED_TRACE(testing::Message() << "skill " << band.skill);
        SimulatedMatch sum;
        const int matches = 2;
        for (uint32_t seed = 0; seed < matches; seed++) {
            SimulatedMatch m = simulate(band.skill, 10, 20, false, 10, seed);
            sum.minutes += m.minutes;
            sum.kills += m.kills;
            sum.headshots += m.headshots;
            sum.pickups += m.pickups;
            sum.captures += m.captures;
        }
        printf("%5d | %9.1f | %8.0f%% | %8.1f | %8.1f\n", band.skill, sum.kills_per_minute(),
               100 * sum.headshot_share(), sum.pickups / double(matches), sum.captures / double(matches));
        EXPECT_GT(sum.kills, 100u) << "enough kills for a share";
        EXPECT_GE(sum.headshot_share(), band.share_min);
        EXPECT_LE(sum.headshot_share(), band.share_max);
        rates[band.skill] = sum.kills_per_minute();
    }
    EXPECT_GT(rates[bot_skill_max], 1.3 * rates[bot_skill_min]);
}

// The play command's match (scripts/play_start.sh: the default skill, five captures a round):
// ten bots play capture the flag to its end by captures, in about twenty minutes (the middle of
// five matches), and none takes more than half an hour.
TEST(BotSkillMatch, ThePlayCommandsMatchEndsByCaptures)
{
    const int play_command_capture_limit = 5;
    std::vector<double> ends;
    for (uint32_t seed = 0; seed < 5; seed++) {
        SCOPED_TRACE(testing::Message() << "match " << seed);
        SimulatedMatch m = simulate(bot_skill_default, 10, 30, true, play_command_capture_limit, seed);
        printf("default skill, match %u: round won after %.1f min, %u captures, %u pick-ups, %u kills\n", seed,
               m.first_round_minutes, m.captures, m.pickups, m.kills);
        EXPECT_EQ(m.rounds, 1u);
        EXPECT_GE(m.captures, unsigned(play_command_capture_limit));
        ends.push_back(m.rounds ? m.first_round_minutes : 30.0);
    }
    std::sort(ends.begin(), ends.end());
    EXPECT_LE(ends[ends.size() / 2], 22.0);
}

// The map the play command serves: the client library's generated world.
TEST(BotMatch, FiveMinutesOnThePlayCommandsMap)
{
    std::vector<int32_t> colors(map_cell_count);
    map_generate(colors.data(), 1);
    std::vector<uint8_t> vxl = map_encode_vxl(colors.data());
    std::string path = testing::TempDir() + "bot_match_default.vxl";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(vxl.data(), 1, vxl.size(), f), vxl.size());
    fclose(f);
    ServerOptions options;
    options.map_path = path;
    play_match(options, 6);
    remove(path.c_str());
}

} // namespace

namespace {

class BotNet : public ServerNet {};

// A full server of bots: a person who connects takes a bot's place, sees the bots as players
// (join messages, world updates that move them, their keys and tools) and can join a team.
TEST_F(BotNet, APersonTakesABotsPlaceAndSeesTheBotsAsPlayers)
{
    open();
    server_bots_init(server.get(), server_slots);
    ASSERT_TRUE(pump({}, [&] { return server_count(server.get(), ClientStage::joined) == server_slots; }));
    int teams[2] = {};
    for (const ServerClient& c : server->clients)
        teams[c.team]++;
    EXPECT_EQ(teams[0], server_slots / 2);

    ScriptedClient person;
    connect_ready(person);
    EXPECT_FALSE(person.disconnected);
    // One bot left for the newcomer.
    int bots = 0, free_slot = -1;
    for (int slot = 0; slot < server_slots; slot++) {
        bots += server_bot_in_slot(server.get(), slot);
        if (server->clients[slot].peer)
            free_slot = slot;
    }
    EXPECT_EQ(bots, server_slots - 1);
    ASSERT_GE(free_slot, 0);
    // Every bot is announced to it, once, by its name and team. The announcements follow the
    // state message and may come in a later datagram than it.
    ASSERT_TRUE(pump({&person}, [&] { return person.count(PACKET_EXISTING_PLAYER) >= server_slots - 1; }))
        << person.count(PACKET_EXISTING_PLAYER) << " players announced";
    int announced[server_slots] = {};
    for (const Bytes& m : person.received) {
        PacketExistingPlayer p;
        if (m[0] != PACKET_EXISTING_PLAYER || !packet_decode(m.data() + 1, m.size() - 1, &p))
            continue;
        ASSERT_LT(p.player_id, server_slots);
        announced[p.player_id]++;
        EXPECT_STREQ(p.name, server->clients[p.player_id].name) << int(p.player_id);
        EXPECT_EQ(p.team, server->clients[p.player_id].team) << int(p.player_id);
    }
    for (int slot = 0; slot < server_slots; slot++)
        EXPECT_EQ(announced[slot], slot == free_slot ? 0 : 1) << "slot " << slot;
    join(person, uint8_t(free_slot), 1, "Newcomer");

    // The bots walk: a world update shows a bot somewhere else than the first one did, and
    // their keys and tools reach the person as any player's.
    auto position_of = [&](const Bytes& m, int id, Vec3* out) {
        PacketWorldUpdate u;
        if (!packet_decode(m.data() + 1, m.size() - 1, &u))
            return false;
        for (int i = 0; i < u.count; i++)
            if ((u.keyed ? u.entries[i].player_id : i) == id) {
                *out = u.entries[i].pos;
                return true;
            }
        return false;
    };
    int bot = free_slot == 0 ? 1 : 0;
    Vec3 first{}, later{};
    ASSERT_TRUE(pump({&person}, [&] { return person.last(PACKET_WORLD_UPDATE) && position_of(*person.last(PACKET_WORLD_UPDATE), bot, &first); }));
    ASSERT_TRUE(pump({&person}, [&] {
        const Bytes* m = person.last(PACKET_WORLD_UPDATE);
        return m && position_of(*m, bot, &later) && std::hypot(later.x - first.x, later.y - first.y) > 2.0f;
    }, 20000));
    ASSERT_TRUE(pump({&person}, [&] { return person.count(PACKET_INPUT_DATA) > 0; }));
    const Bytes* input = person.last(PACKET_INPUT_DATA);
    EXPECT_TRUE(server_bot_in_slot(server.get(), (*input)[1]));
}

// People who join one team: a bot of that team changes sides, so the teams stay even.
TEST_F(BotNet, BotsChangeSidesWhenPeopleCrowdOneTeam)
{
    open();
    server_bots_init(server.get(), 4);
    ASSERT_TRUE(pump({}, [&] { return server_count(server.get(), ClientStage::joined) == 4; }));
    ScriptedClient a, b;
    connect_ready(a);
    connect_ready(b);
    int slots[2] = {-1, -1}, n = 0;
    for (int slot = 0; slot < server_slots; slot++)
        if (server->clients[slot].peer)
            slots[n++] = slot;
    ASSERT_EQ(n, 2);
    join(a, uint8_t(slots[0]), 0, "Ann");
    join(b, uint8_t(slots[1]), 0, "Ben");
    auto team_sizes = [&](int* count) {
        count[0] = count[1] = 0;
        for (const ServerClient& c : server->clients)
            if (c.stage == ClientStage::joined && c.team <= 1)
                count[c.team]++;
    };
    int count[2];
    ASSERT_TRUE(pump({&a, &b}, [&] {
        team_sizes(count);
        return count[0] == 3 && count[1] == 3;
    }, 20000)) << count[0] << " against " << count[1];
    // The people stay where they chose; a bot went over, and everyone heard it change teams.
    EXPECT_EQ(server->clients[slots[0]].team, 0);
    EXPECT_EQ(server->clients[slots[1]].team, 0);
    ASSERT_TRUE(pump({&a}, [&] {
        for (const Bytes& m : a.received)
            if (m[0] == PACKET_KILL_ACTION && m.size() > 3 && m[3] == 5 && server_bot_in_slot(server.get(), m[1]))
                return true;
        return false;
    }));
}

} // namespace

