// Falling structures on the client: what breaks off the map, the 32 groups, the fall, the
// rest and burst into particles, groups lost below the map, and the group mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "effects_fixture.h"

namespace {

class Collapse : public Effects {
protected:
    // Clears a cell the way a block action does: the cell, then the collapse test.
    static void dig(int x, int y, int z)
    {
        map_cell_set(x, y, z, -1);
        map_update_physics(x, y, z);
    }
    static bool queued(int x, int z) { return queued_chunks().count({x / 16, z / 16}) != 0; }
    // Frames of dt until the group is gone; the number of frames, or -1 after max_frames.
    static int frames_until_retired(const CollapsingGroup& g, float dt, int max_frames)
    {
        for (int frame = 1; frame <= max_frames; frame++) {
            effects_now += dt;
            map_collapsing_render(dt);
            if (!g.active)
                return frame;
        }
        return -1;
    }
};

// The lowest cell of the generated map's floating rock: a solid cell with air below whose
// search finds no ground.
bool find_floating_rock(int* rx, int* ry, int* rz)
{
    std::vector<SearchNode> nodes;
    for (int z = 100; z <= 400; z++)
        for (int x = 100; x <= 400; x++)
            for (int y = 63; y >= 3; y--) {
                if (map_colors[map_index(x, y, z)] == -1 || map_colors[map_index(x, y - 1, z)] != -1)
                    continue;
                if (map_support_search(x, y, z, map_solid, nullptr, nodes)) {
                    *rx = x, *ry = y, *rz = z;
                    return true;
                }
            }
    return false;
}

} // namespace

TEST_F(Collapse, PieceOfTheGeneratedMapCutLooseFalls)
{
    map_generate(map_colors, 1);
    int x = 0, y = 0, z = 0;
    ASSERT_TRUE(find_floating_rock(&x, &y, &z));
    // Prop the rock on a pillar from the ground below it, then dig the pillar's top away.
    int ground = y - 1;
    while (map_cell_get(x, ground, z) == -1)
        ground--;
    for (int h = ground + 1; h < y; h++)
        map_cell_set(x, h, z, 0x00808080);
    std::vector<SearchNode> nodes;
    ASSERT_FALSE(map_support_search(x, y, z, map_solid, nullptr, nodes));
    chunk_queue_clear();

    dig(x, y - 1, z);
    ASSERT_EQ(active_groups(), 1);
    const CollapsingGroup& g = collapsing_groups[0];
    // The generator's rock: 5 x 5 columns less the four corners, three blocks high.
    EXPECT_EQ(g.count, 63);
    for (int i = 0; i < g.count; i++)
        EXPECT_EQ(map_cell_get(g.nodes[i].x, g.nodes[i].y, g.nodes[i].z), -1);
    EXPECT_NE(g.colors[0], -1);
    EXPECT_NE(map_cell_get(x, y - 2, z), -1); // the rest of the pillar stays
    EXPECT_TRUE(queued(x, z));
    EXPECT_TRUE(queued(x - 2, z - 2) && queued(x + 2, z + 2));
    // Symmetric about its middle column, three high: the pivot is that column's middle block's
    // centre. The table already shows it falling from there.
    int mid_x = 0, mid_z = 0;
    for (int i = 0; i < g.count; i++)
        mid_x += g.nodes[i].x, mid_z += g.nodes[i].z;
    EXPECT_FLOAT_EQ(g.pivot.x, float(mid_x) / 63.0f + 0.5f);
    EXPECT_FLOAT_EQ(g.pivot.y, float(y) + 1.5f);
    EXPECT_FLOAT_EQ(g.pivot.z, float(mid_z) / 63.0f + 0.5f);

    // It falls to the ground under its pivot, bounces until it rests and bursts: two
    // particles a block.
    float highest = g.position.y;
    ASSERT_GT(frames_until_retired(g, 1.0f / 60.0f, 60 * 20), 0);
    EXPECT_LE(g.position.y, highest);
    EXPECT_EQ(active_particles(), 2 * 63);
}

TEST_F(Collapse, DiggingAtHeightOneLeavesTheGroundInPlace)
{
    // Digging at height 1 makes the cell below, at height 0, a starting point. That search is
    // supported at once instead of walking the whole bottom layer and lifting it out.
    map_generate(map_colors, 1);
    int x = -1, z = 200;
    for (int cx = 0; cx < 512 && x < 0; cx++)
        if (map_cell_get(cx, 0, z) != -1 && map_cell_get(cx, 1, z) != -1 && map_cell_get(cx, 2, z) != -1
            && map_cell_get(cx, 3, z) != -1)
            x = cx;
    ASSERT_GE(x, 0);
    std::vector<SearchNode> nodes;
    EXPECT_FALSE(map_support_search(x, 0, z, map_solid, nullptr, nodes));
    EXPECT_EQ(nodes.size(), 1u);

    dig(x, 1, z);
    EXPECT_EQ(active_groups(), 0);
    EXPECT_NE(map_cell_get(x, 0, z), -1);
    EXPECT_NE(map_cell_get(x, 2, z), -1);
    EXPECT_NE(map_cell_get(x + 1, 0, z), -1);
}

TEST_F(Collapse, ThirtyThirdStructureStaysInTheAir)
{
    // 33 stumps on a floor: each a block at height 3 over one at 2 over one at 1. Digging the
    // middle block frees the top one.
    for (int i = 0; i < 33; i++) {
        int x = 10 + 3 * i;
        map_cell_set(x, 0, 10, 0x202020);
        for (int h = 1; h <= 3; h++)
            map_cell_set(x, h, 10, 0x404040);
    }
    for (int i = 0; i < 33; i++)
        dig(10 + 3 * i, 2, 10);
    EXPECT_EQ(active_groups(), 32);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(map_cell_get(10 + 3 * i, 3, 10), -1) << i;
    EXPECT_NE(map_cell_get(10 + 3 * 32, 3, 10), -1);
    EXPECT_NE(map_cell_get(10, 1, 10), -1); // the stumps' bottoms stand on the floor
}

TEST_F(Collapse, GroupLostBelowTheMapFreesItsEntry)
{
    // Nothing under these pivots will ever stop them: beside the map nothing is tested at all,
    // and over a hole in the bottom layer the cells below the map are outside it. Taken
    // literally such a group falls for ever and keeps its entry; here it is retired once it
    // has fallen out (beside the map: below the bottom; over the hole: 64 below it), without
    // a burst of particles.
    const struct {
        const char* what;
        float push_x;          // moved sideways after breaking off
        float retired_below;   // height the pivot must have passed
        float seconds;         // free fall y = 40.5 - 16 t^2 reaches it by then, with margin
    } cases[] = {
        {"pushed off the map's side", -10.0f, 0.0f, 2.0f},
        {"over a hole in the bottom layer", 0.0f, -64.0f, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        map_collapse_reset();
        particle_init();
        map_cell_set(5, 39, 5, 0x404040);
        map_cell_set(5, 40, 5, 0x404040);
        dig(5, 39, 5);
        ASSERT_EQ(active_groups(), 1);
        CollapsingGroup& g = collapsing_groups[0];
        g.position.x += c.push_x;
        const float dt = 1.0f / 30.0f;
        int frames = frames_until_retired(g, dt, 300);
        ASSERT_GT(frames, 0);
        EXPECT_LE(float(frames) * dt, c.seconds);
        EXPECT_LT(g.position.y, c.retired_below);
        EXPECT_EQ(active_particles(), 0);
        // The entry is free again: the next structure that breaks off takes it.
        map_cell_set(9, 20, 9, 0x404040);
        map_cell_set(9, 21, 9, 0x404040);
        dig(9, 20, 9);
        EXPECT_EQ(collapsing_groups[0].active, 1);
        EXPECT_EQ(collapsing_groups[0].count, 1);
    }
}

TEST_F(Collapse, GroupOnSolidGroundRestsInItsFirstFrame)
{
    // Two blocks side by side lose their support; a block then fills the pivot's cell. The
    // first step bounces: vertical speed -dt becomes 0.7 dt, below 0.1, so the group rests
    // and bursts in that frame.
    map_cell_set(20, 10, 20, 0x00112233);
    map_cell_set(21, 10, 20, 0x00112233);
    map_cell_set(20, 9, 20, 0x00112233);
    dig(20, 9, 20);
    ASSERT_EQ(active_groups(), 1);
    CollapsingGroup& g = collapsing_groups[0];
    EXPECT_FLOAT_EQ(g.pivot.x, 21.0f);
    EXPECT_FLOAT_EQ(g.pivot.y, 10.5f);
    map_cell_set(21, 10, 20, 0x00ffffff);
    map_collapsing_render(0.05f);
    EXPECT_EQ(g.active, 0);
    EXPECT_NEAR(g.velocity.y, 0.035f, 1e-6f);
    EXPECT_EQ(active_particles(), 4);
    // Particles start at the blocks' centres, tumbled by this frame's small rotation.
    for (int i = 0; i < 4; i++) {
        const Particle& p = particle_pool[i];
        EXPECT_NEAR(p.pos.y, 10.5f, 0.1f);
        EXPECT_NEAR(p.pos.x, i < 2 ? 20.5f : 21.5f, 0.1f);
        EXPECT_EQ(p.color, 0x00112233u);
    }
}

TEST_F(Collapse, ALandingBiggerThanThePoolFillsItInBlockOrder)
{
    // A slab of 100 x 50 blocks, each of its own colour, hangs from one pillar block that is
    // dug away; a block under the pivot stops it in its first frame. Two pieces per block in
    // block order fill the 8,192 slots: the first 4,096 blocks get theirs, the rest none.
    for (int x = 100; x < 200; x++)
        for (int z = 100; z < 150; z++)
            map_cell_set(x, 10, z, int32_t((x - 100) * 50 + (z - 100) + 1));
    map_cell_set(100, 9, 100, 0x00404040);
    dig(100, 9, 100);
    ASSERT_EQ(active_groups(), 1);
    CollapsingGroup& g = collapsing_groups[0];
    ASSERT_EQ(g.count, 5000);
    std::vector<int32_t> colors(g.colors, g.colors + g.count);
    map_cell_set(int(g.pivot.x), int(g.pivot.y), int(g.pivot.z), 0x00ffffff);
    map_collapsing_render(0.05f);
    ASSERT_EQ(g.active, 0);
    EXPECT_EQ(active_particles(), particle_pool_size);
    EXPECT_EQ(particle_free_slots(), 0);
    for (int i = 0; i < particle_pool_size; i++)
        ASSERT_EQ(particle_pool[i].color, uint32_t(colors[size_t(i / 2)])) << i;
}

// A bounce that leaves the group rising at a tenth of a block per tick or faster is one bounce
// among others; only a slower one ends the fall. The frame of 0.05 s adds -0.05 to the speed
// the group arrives with before the bounce turns it by -0.7.
TEST_F(Collapse, OnlyABounceSlowerThanATenthRests)
{
    const struct { float arriving, bounced; bool rests; } cases[] = {
        {-0.15f, 0.14f, false}, // -0.2 x -0.7
        {-0.09f, 0.098f, true}, // -0.14 x -0.7
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.arriving);
        map_collapse_reset();
        particle_init();
        map_cell_set(20, 10, 20, 0x00112233);
        map_cell_set(21, 10, 20, 0x00112233);
        map_cell_set(20, 9, 20, 0x00112233);
        dig(20, 9, 20);
        ASSERT_EQ(active_groups(), 1);
        CollapsingGroup& g = collapsing_groups[0];
        map_cell_set(21, 10, 20, 0x00ffffff); // under the pivot: the first step meets it
        g.velocity.y = c.arriving;
        map_collapsing_render(0.05f);
        EXPECT_NEAR(g.velocity.y, c.bounced, 1e-6f);
        EXPECT_EQ(g.active, c.rests ? 0 : 1);
        EXPECT_EQ(active_particles(), c.rests ? 4 : 0);
    }
}

TEST_F(Collapse, MeshShowsOnlyOuterFaces)
{
    const struct {
        const char* what;
        std::vector<SearchNode> blocks;
        int faces;
    } cases[] = {
        {"one block", {{5, 5, 5, 1}}, 6},
        {"two side by side", {{5, 5, 5, 1}, {6, 5, 5, 1}}, 10},
        {"an L of three", {{5, 5, 5, 1}, {6, 5, 5, 1}, {5, 6, 5, 1}}, 14},
        {"a 2 x 2 x 2 cube", {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                              {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SearchNode> nodes = c.blocks;
        std::vector<int32_t> colors(nodes.size(), 0x00C86432);
        CollapsingGroup g{};
        g.nodes = nodes.data();
        g.colors = colors.data();
        g.count = int32_t(nodes.size());
        g.pivot = {5.5f, 5.5f, 5.5f};
        std::vector<float> positions(nodes.size() * 6 * 12);
        std::vector<uint8_t> rgba(nodes.size() * 6 * 16);
        int faces = map_group_mesh_arrays(g, positions.data(), rgba.data());
        EXPECT_EQ(faces, c.faces);
        for (int f = 0; f < faces; f++) {
            const float* v = &positions[size_t(f) * 12];
            // Counter-clockwise from outside: the corners' normal points away from the block
            // the face belongs to, whose centre lies half a block inside the face.
            float ax = v[3] - v[0], ay = v[4] - v[1], az = v[5] - v[2];
            float bx = v[6] - v[0], by = v[7] - v[1], bz = v[8] - v[2];
            float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
            float cx = (v[0] + v[6]) / 2, cy = (v[1] + v[7]) / 2, cz = (v[2] + v[8]) / 2;
            float length = std::sqrt(nx * nx + ny * ny + nz * nz);
            float inside_x = cx - nx / length * 0.5f, inside_y = cy - ny / length * 0.5f,
                  inside_z = cz - nz / length * 0.5f;
            float outside_x = cx + nx / length * 0.5f, outside_y = cy + ny / length * 0.5f,
                  outside_z = cz + nz / length * 0.5f;
            auto in_group = [&](float px, float py, float pz) {
                for (const SearchNode& n : nodes)
                    if (std::floor(px + g.pivot.x) == float(n.x) && std::floor(py + g.pivot.y) == float(n.y)
                        && std::floor(pz + g.pivot.z) == float(n.z))
                        return true;
                return false;
            };
            EXPECT_TRUE(in_group(inside_x, inside_y, inside_z)) << f;
            EXPECT_FALSE(in_group(outside_x, outside_y, outside_z)) << f;
            // Colour 0x00C86432 is red 50, green 100, blue 200; alpha 204. A face pointing
            // down is shaded by 0.5, one pointing up by 1.
            const uint8_t* col = &rgba[size_t(f) * 16];
            EXPECT_EQ(col[3], 204);
            std::vector<int> rgb = {col[0], col[1], col[2]};
            if (ny < 0) {
                EXPECT_EQ(rgb, (std::vector<int>{25, 50, 100}));
            } else if (ny > 0) {
                EXPECT_EQ(rgb, (std::vector<int>{50, 100, 200}));
            }
        }
    }
}

// The group mesh beside a plain transcription of its rules, on random structures: per block
// in block order, per face in the order bottom, top, z-1, z+1, x-1, x+1, a face unless the
// block across it is one of the group's (looked for in the whole list), its corners the unit
// cube's relative to the pivot and its colour every component times the face's shade,
// truncated, with alpha 204. Structures lie against the map's sides, corners and top layer
// too, where a neighbour outside the map is never part of the group.
TEST_F(Collapse, MeshIsTheRulesFaceByFaceOnRandomStructures)
{
    struct RuleFace {
        int dx, dy, dz;
        float shade;
    };
    const RuleFace rule_faces[6] = {{0, -1, 0, 0.5f}, {0, 1, 0, 1.0f}, {0, 0, -1, 0.7f},
                                    {0, 0, 1, 0.6f},  {-1, 0, 0, 0.9f}, {1, 0, 0, 0.8f}};
    std::mt19937 rng(4242);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    for (int shape = 0; shape < 60; shape++) {
        SCOPED_TRACE(shape);
        // A branching random walk of up to 300 blocks from a start near a side, a corner,
        // the top or anywhere.
        const int kind = shape % 4;
        int x = kind == 0 ? 0 : kind == 1 ? 511 : pick(5, 500);
        int z = kind == 1 ? 511 : pick(0, 511);
        int y = kind == 2 ? 63 : pick(3, 60);
        std::vector<SearchNode> nodes = {{x, y, z, 1}};
        const int size = pick(1, 300);
        const int around[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        auto listed = [&](int px, int py, int pz) {
            for (const SearchNode& n : nodes)
                if (n.x == px && n.y == py && n.z == pz)
                    return true;
            return false;
        };
        for (int tries = 0; int(nodes.size()) < size && tries < 4000; tries++) {
            const SearchNode from = nodes[size_t(pick(0, int(nodes.size()) - 1))];
            const int* d = around[pick(0, 5)];
            int nx = from.x + d[0], ny = from.y + d[1], nz = from.z + d[2];
            if (map_inside(nx, ny, nz) && !listed(nx, ny, nz))
                nodes.push_back({nx, ny, nz, 1});
        }
        std::vector<int32_t> colors;
        for (size_t i = 0; i < nodes.size(); i++)
            colors.push_back(int32_t(rng() & 0x00FFFFFF));
        CollapsingGroup g{};
        g.nodes = nodes.data();
        g.colors = colors.data();
        g.count = int32_t(nodes.size());
        g.pivot = {float(x) + 0.37f, float(y) - 0.61f, float(z) + 0.5f};

        size_t expected_faces = 0;
        std::vector<uint8_t> expected_colors; // four bytes a face
        for (size_t i = 0; i < nodes.size(); i++) {
            const SearchNode& b = nodes[i];
            for (const RuleFace& f : rule_faces) {
                int nx = b.x + f.dx, ny = b.y + f.dy, nz = b.z + f.dz;
                if (map_inside(nx, ny, nz) && listed(nx, ny, nz))
                    continue;
                expected_faces++;
                const uint32_t c = uint32_t(colors[i]);
                expected_colors.push_back(uint8_t(int(float(c & 0xFF) * f.shade)));
                expected_colors.push_back(uint8_t(int(float((c >> 8) & 0xFF) * f.shade)));
                expected_colors.push_back(uint8_t(int(float((c >> 16) & 0xFF) * f.shade)));
                expected_colors.push_back(204);
            }
        }
        std::vector<float> positions(nodes.size() * 6 * 12);
        std::vector<uint8_t> rgba(nodes.size() * 6 * 16);
        const int faces = map_group_mesh_arrays(g, positions.data(), rgba.data());
        ASSERT_EQ(size_t(faces), expected_faces);
        // Face by face: the colour, the same on all four corners, and the corners: the
        // face's unit square on the right side of its block.
        size_t face = 0;
        for (size_t i = 0; i < nodes.size(); i++) {
            const SearchNode& b = nodes[i];
            for (const RuleFace& f : rule_faces) {
                int nx = b.x + f.dx, ny = b.y + f.dy, nz = b.z + f.dz;
                if (map_inside(nx, ny, nz) && listed(nx, ny, nz))
                    continue;
                for (int v = 0; v < 4; v++) {
                    for (int a = 0; a < 4; a++)
                        ASSERT_EQ(rgba[face * 16 + size_t(v) * 4 + size_t(a)], expected_colors[face * 4 + size_t(a)])
                            << "face " << face << " corner " << v;
                    const float* p = &positions[face * 12 + size_t(v) * 3];
                    const int block[3] = {b.x, b.y, b.z};
                    const float pivot[3] = {g.pivot.x, g.pivot.y, g.pivot.z};
                    const int normal[3] = {f.dx, f.dy, f.dz};
                    for (int a = 0; a < 3; a++) {
                        const float low = float(block[a]) - pivot[a], high = low + 1.0f;
                        if (normal[a] < 0)
                            ASSERT_EQ(p[a], low) << "face " << face;
                        else if (normal[a] > 0)
                            ASSERT_EQ(p[a], high) << "face " << face;
                        else
                            ASSERT_TRUE(p[a] == low || p[a] == high) << "face " << face;
                    }
                }
                // Four different corners, wound counter-clockwise seen from outside.
                const float* v = &positions[face * 12];
                float ax = v[3] - v[0], ay = v[4] - v[1], az = v[5] - v[2];
                float bx = v[6] - v[0], by = v[7] - v[1], bz = v[8] - v[2];
                float cross[3] = {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
                // (Corners relative to a pivot with a fraction differ by 1 within rounding.)
                EXPECT_NEAR(cross[0], float(f.dx), 1e-3f) << "face " << face;
                EXPECT_NEAR(cross[1], float(f.dy), 1e-3f) << "face " << face;
                EXPECT_NEAR(cross[2], float(f.dz), 1e-3f) << "face " << face;
                face++;
            }
        }
    }
}

// The chunks queued as a structure breaks off, in their order, are those that clearing its
// blocks one by one in block order would queue: around chunk borders and corners, within
// sunlight's reach of the next chunk row, and across the map's wrapping edges.
TEST_F(Collapse, BreakingOffQueuesTheChunksOfClearingEachBlock)
{
    const struct {
        const char* what;
        int x0, x1, z0, z1; // the slab's columns
    } cases[] = {
        {"the map's low corner", 0, 40, 0, 37},
        {"the map's high corner", 470, 512, 475, 512},
        {"inside, over chunk borders", 200, 233, 300, 339},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        map_collapse_reset();
        // Two layers, the upper one with gaps, hung from a pillar.
        for (int x = c.x0; x < c.x1; x++)
            for (int z = c.z0; z < c.z1; z++) {
                map_cell_set(x, 20, z, 0x00405060);
                if ((x * 3 + z) % 5)
                    map_cell_set(x, 21, z, 0x00506070);
            }
        const int px = c.x0 + 7, pz = c.z0 + 9;
        for (int y = 1; y < 20; y++)
            map_cell_set(px, y, pz, 0x00303030);
        chunk_queue_clear();
        dig(px, 4, pz);
        ASSERT_EQ(active_groups(), 1);
        std::vector<int> queued;
        for (int i = 0; i < chunk_queue_count(); i++)
            queued.push_back(chunk_queue_entry(i));

        // The same blocks back, then cleared one at a time.
        const CollapsingGroup& g = collapsing_groups[0];
        for (int i = 0; i < g.count; i++)
            map_colors[map_index(g.nodes[i].x, g.nodes[i].y, g.nodes[i].z)] = g.colors[i];
        chunk_queue_clear();
        map_cell_set(px, 4, pz, -1);
        for (int i = 0; i < g.count; i++)
            map_cell_set(g.nodes[i].x, g.nodes[i].y, g.nodes[i].z, -1);
        std::vector<int> one_by_one;
        for (int i = 0; i < chunk_queue_count(); i++)
            one_by_one.push_back(chunk_queue_entry(i));
        EXPECT_GT(queued.size(), 6u);
        EXPECT_EQ(queued, one_by_one);
        chunk_fixture::map_all_air();
    }
}
