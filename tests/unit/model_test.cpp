/*
 * Exercises KV6 voxel models from file bytes to vertex arrays and ray hits. Most tests fill a
 * small kv6_grid, turn it into file bytes with kv6_encode and read them back with kv6_load, so
 * encoder and loader are checked together. Loaded models are then baked into arrays whose colours,
 * corners and normals are compared with worked values, and kv6_free releases them. The
 * intersection test instead sets the model's dimensions directly and depends on the currently
 * selected matrix.
 */
#include "log.h"
#include "log_capture.h"
#include "matrix.h"
#include "model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Cells start at -1, which means empty; 0 cannot be used for that because it marks a team voxel.
kv6_grid make_grid(int sx, int sy, int sz)
{
    kv6_grid grid;
    grid.size_x = sx;
    grid.size_y = sy;
    grid.size_z = sz;
    grid.cells.assign(static_cast<size_t>(sx) * sy * sz, -1);
    return grid;
}

void put(kv6_grid& grid, int x, int y, int h, int32_t color)
{
    // x varies fastest, then y, then height: in a 3 x 3 x 3 grid, (0, 0, 2) is cell 0 + 0 + 2 * 9
    // = 18. Coordinates must lie inside the grid.
    grid.cells[static_cast<size_t>(x) + static_cast<size_t>(y) * grid.size_x +
               static_cast<size_t>(h) * grid.size_x * grid.size_y] = color;
}

// Overwrites four existing bytes, lowest byte first, so 1000 becomes E8 03 00 00. The vector is
// not grown.
void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; k++)
        bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Scans the stored voxels and returns a pointer into the model's own array, valid only until the
// model is freed or reloaded. Null means the voxel was not stored, as for a hidden or empty cell.
const kv6_voxel* find_voxel(const kv6_model& model, int x, int y, int h)
{
    for (int i = 0; i < model.voxel_count; i++)
        if (model.voxels[i].x == x && model.voxels[i].y == y && model.voxels[i].z == h)
            return &model.voxels[i];
    return nullptr;
}

} // namespace

TEST(Kv6Normals, TableEntriesFollowTheGoldenAngleSpiral)
{
    // The spiral starts near z = -1 and ends at z = 1. Later tests use the top byte of a voxel
    // colour as an index into this table.
    const auto& n = kv6_normal_table();
    EXPECT_FLOAT_EQ(n[0][0], 0.08847f);
    EXPECT_FLOAT_EQ(n[0][1], 0.0f);
    EXPECT_FLOAT_EQ(n[0][2], -0.99608f);
    EXPECT_FLOAT_EQ(n[1][0], -0.11277f);
    EXPECT_FLOAT_EQ(n[1][1], 0.10331f);
    EXPECT_FLOAT_EQ(n[1][2], -0.98824f);
    EXPECT_FLOAT_EQ(n[255][2], 1.0f);
    for (int i = 0; i < 256; i++) {
        float length = std::sqrt(n[i][0] * n[i][0] + n[i][1] * n[i][1] + n[i][2] * n[i][2]);
        EXPECT_NEAR(length, 1.0f, 1e-4f) << i;
    }
    // Looking up a table vector must return its own index, so encoding a normal and decoding it
    // again loses nothing here.
    EXPECT_EQ(kv6_normal_index(n[77][0], n[77][1], n[77][2]), 77);
}

TEST(Kv6File, RoundTripKeepsSurfaceVoxelsFacesAndPivot)
{
    // A solid 3 x 3 x 3 cube: 26 surface voxels, the centre is hidden and not stored.
    kv6_grid grid = make_grid(3, 3, 3);
    // The colour offsets differ for each cell, so a voxel stored at the wrong place is noticed.
    // For example (1, 2, 1) gets 0x102030 + 1 + 32 + 256 = 0x102151.
    for (int h = 0; h < 3; h++)
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++)
                put(grid, x, y, h, 0x102030 + x + 16 * y + 256 * h);
    put(grid, 0, 0, 2, 0); // a team voxel in a corner
    grid.pivot_x = 1.5f;
    grid.pivot_y = 0.25f;
    grid.pivot_z = 2.0f;
    std::vector<uint8_t> file = kv6_encode(grid);

    kv6_model model;
    ASSERT_TRUE(kv6_load(&model, file.data(), file.size()));
    EXPECT_EQ(model.size_x, 3);
    EXPECT_EQ(model.size_y, 3);
    EXPECT_EQ(model.size_z, 3);
    EXPECT_FLOAT_EQ(model.pivot_x, 1.5f);
    EXPECT_FLOAT_EQ(model.pivot_y, 0.25f);
    EXPECT_FLOAT_EQ(model.pivot_z, 2.0f);
    ASSERT_EQ(model.voxel_count, 26);
    EXPECT_EQ(find_voxel(model, 1, 1, 1), nullptr);

    // A corner has three exposed sides and the middle of a side just one, so these cases cover all
    // six face bits.
    const struct {
        int x, y, h;
        uint8_t faces;
    } cases[] = {
        {0, 0, 2, kv6_face_x_min | kv6_face_y_min | kv6_face_top},
        {2, 2, 0, kv6_face_x_max | kv6_face_y_max | kv6_face_bottom},
        {1, 1, 2, kv6_face_top},
        {1, 1, 0, kv6_face_bottom},
        {0, 1, 1, kv6_face_x_min},
        {1, 2, 1, kv6_face_y_max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.h);
        const kv6_voxel* v = find_voxel(model, c.x, c.y, c.h);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->visfaces, c.faces);
        uint32_t expected = c.x == 0 && c.y == 0 && c.h == 2 ? 0u : 0x102030u + c.x + 16 * c.y + 256 * c.h;
        // The mask drops the top byte, which holds the normal index rather than colour.
        EXPECT_EQ(v->color & 0xFFFFFF, expected);
    }
    // Normals face away from the solid: up on the top face, towards -x on the x-min side.
    const auto& n = kv6_normal_table();
    // These lookups cannot be null: the same three voxels are in the case table, and a failed
    // ASSERT_NE there would have ended the test.
    EXPECT_LT(n[find_voxel(model, 1, 1, 2)->color >> 24][2], -0.9f); // file z grows downward
    EXPECT_LT(n[find_voxel(model, 0, 1, 1)->color >> 24][0], -0.9f);
    EXPECT_GT(n[find_voxel(model, 1, 2, 1)->color >> 24][1], 0.9f);
    kv6_free(&model);
}

// A model without voxels is a valid file: the load succeeds, with a null array and a zero count.
TEST(Kv6File, ZeroVoxelsLoadsEmpty)
{
    kv6_grid grid = make_grid(2, 2, 2);
    std::vector<uint8_t> file = kv6_encode(grid);
    kv6_model model;
    EXPECT_TRUE(kv6_load(&model, file.data(), file.size()));
    EXPECT_EQ(model.voxel_count, 0);
    EXPECT_EQ(model.voxels, nullptr);
}

TEST(Kv6File, HostileFilesAreRefusedWithALogLine)
{
    kv6_grid grid = make_grid(2, 3, 2);
    put(grid, 0, 0, 0, 0x112233);
    put(grid, 1, 2, 1, 0x445566);
    const std::vector<uint8_t> good = kv6_encode(grid);

    // The edits rely on the file layout: sides at bytes 4, 8 and 12, the voxel count at 28, then 8
    // bytes per voxel from byte 32. After the two voxels come two 4-byte x counts, so byte 32 + 16
    // + 8 = 56 starts the per-column counts. The wrapping count matters because 32 + 8 *
    // 0xFFFFFFFF cut to 32 bits is 24, which would seem to fit.
    const struct {
        const char* name;
        void (*edit)(std::vector<uint8_t>&);
    } cases[] = {
        {"shorter than the header", [](std::vector<uint8_t>& b) { b.resize(20); }},
        {"no signature", [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
        {"voxel count past the end", [](std::vector<uint8_t>& b) { put_u32(b, 28, 1000); }},
        {"voxel count that wraps 32 bits", [](std::vector<uint8_t>& b) { put_u32(b, 28, 0xFFFFFFFFu); }},
        {"column table cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
        {"columns listing more voxels than stored", [](std::vector<uint8_t>& b) { b[32 + 2 * 8 + 4 * 2] = 9; }},
        {"a huge side", [](std::vector<uint8_t>& b) { put_u32(b, 4, 0xFFFFFFFFu); }},
        {"sides whose product is huge", [](std::vector<uint8_t>& b) {
             // Each side alone is moderate, but the product is 2^30 cells, so checking sides one
             // by one is not enough.
             put_u32(b, 4, 1024);
             put_u32(b, 8, 1024);
             put_u32(b, 12, 1024);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case damages a fresh copy, so edits do not add up.
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        // The capture lasts for one case, so a refusal logged by an earlier case cannot satisfy
        // the check below.
        LogCapture log;
        kv6_model model;
        // A model that had voxels loses them: a refused file leaves it empty.
        ASSERT_TRUE(kv6_load(&model, good.data(), good.size()));
        EXPECT_FALSE(kv6_load(&model, bytes.data(), bytes.size()));
        EXPECT_EQ(model.voxel_count, 0);
        EXPECT_EQ(model.voxels, nullptr);
        EXPECT_NE(log.text().find("KV6 file refused"), std::string::npos);
    }
}

TEST(Kv6Bake, TeamVoxelsTakeThreeQuartersOfTheTeamColour)
{
    kv6_grid grid = make_grid(2, 1, 1);
    put(grid, 0, 0, 0, 0);        // team voxel
    put(grid, 1, 0, 0, 0xC86432); // red 200, green 100, blue 50
    std::vector<uint8_t> file = kv6_encode(grid);
    kv6_model model;
    ASSERT_TRUE(kv6_load(&model, file.data(), file.size()));
    model.scale = 0.1f;
    const kv6_team_colors teams = {{200, 100, 51}, {10, 20, 30}};
    // Three quarters is rounded down: 51 gives 38.25 and is stored as 38, and 10 gives 7.5, stored
    // as 7. Colouring 2 uses neither team and turns team voxels black.
    const struct {
        int colouring;
        uint8_t team[3];
    } cases[] = {{0, {150, 75, 38}}, {1, {7, 15, 22}}, {2, {0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colouring);
        kv6_arrays arrays;
        kv6_bake_arrays(&model, c.colouring, teams, &arrays);
        // The team voxel comes first (x = 0); its top face has shade 1.0.
        ASSERT_GE(arrays.colors.size(), 8u);
        EXPECT_EQ(arrays.colors[0], c.team[0]);
        EXPECT_EQ(arrays.colors[1], c.team[1]);
        EXPECT_EQ(arrays.colors[2], c.team[2]);
        EXPECT_EQ(arrays.colors[3], 255);
        // The coloured voxel keeps its colour whatever the colouring.
        size_t second = arrays.colors.size() / 2;
        EXPECT_EQ(arrays.colors[second], 200);
        EXPECT_EQ(arrays.colors[second + 1], 100);
        EXPECT_EQ(arrays.colors[second + 2], 50);
    }
    // The expected values equal the team number modulo 3, so out-of-range teams still map to a
    // valid colouring: 4 gives 1 and 255 gives 0.
    const struct {
        uint8_t team;
        int colouring;
    } teams_cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 1}, {255, 0}};
    for (const auto& c : teams_cases)
        EXPECT_EQ(kv6_colouring(c.team), c.colouring) << int(c.team);
    kv6_free(&model);
}

TEST(Kv6Bake, FacesInOrderWithTheirShadesCornersAndNormal)
{
    kv6_grid grid = make_grid(1, 1, 1);
    put(grid, 0, 0, 0, 0xC86432);
    // The pivot is the point that lands on the model origin: centred in x and y, at the bottom in
    // height. With scale 2 the voxel spans -1..1 sideways and 0..2 upwards.
    grid.pivot_x = 0.5f;
    grid.pivot_y = 0.5f;
    grid.pivot_z = 0.0f;
    std::vector<uint8_t> file = kv6_encode(grid);
    kv6_model model;
    ASSERT_TRUE(kv6_load(&model, file.data(), file.size()));
    model.scale = 2.0f;
    kv6_arrays arrays;
    kv6_bake_arrays(&model, 2, {}, &arrays);
    // Six faces of four corners with three coordinates each make 72 floats. Colours take four
    // bytes per corner, hence the step of 16 per face below.
    ASSERT_EQ(arrays.vertices.size(), 6u * 4 * 3);
    const float shades[6] = {1.0f, 0.6f, 0.95f, 0.9f, 0.85f, 0.8f};
    for (int face = 0; face < 6; face++) {
        SCOPED_TRACE(face);
        // Shaded channels are cut down to whole bytes, not rounded: 50 * 0.95 = 47.5 is stored as
        // 47.
        EXPECT_EQ(arrays.colors[face * 16 + 0], static_cast<uint8_t>(200 * shades[face]));
        EXPECT_EQ(arrays.colors[face * 16 + 1], static_cast<uint8_t>(100 * shades[face]));
        EXPECT_EQ(arrays.colors[face * 16 + 2], static_cast<uint8_t>(50 * shades[face]));
    }
    // Top face: (X0,Y1,Z0) (X0,Y1,Z1) (X1,Y1,Z1) (X1,Y1,Z0) with X0 = 2 * (0 - 0.5).
    const float top[12] = {-1, 2, -1, -1, 2, 1, 1, 2, 1, 1, 2, -1};
    for (int k = 0; k < 12; k++)
        EXPECT_FLOAT_EQ(arrays.vertices[k], top[k]) << k;
    // The normal of a lone voxel: the file's (x, y, z) becomes (x, -z, y) in model axes.
    const auto& n = kv6_normal_table()[model.voxels[0].color >> 24];
    EXPECT_EQ(arrays.normals[0], static_cast<int8_t>(n[0] * 128));
    EXPECT_EQ(arrays.normals[1], static_cast<int8_t>(-n[2] * 128));
    EXPECT_EQ(arrays.normals[2], static_cast<int8_t>(n[1] * 128));
    kv6_free(&model);
}

TEST(Kv6Bake, RecolorableTintRule)
{
    // The expected bytes fit in * tint * 255 / 111, rounded and capped at 255. So 110 at full tint
    // gives 252.7, stored as 253; 200 at half tint gives 229.7, stored as 230, while at full tint
    // it would pass 255 and is capped. A tint of 111 / 255 cancels the factor and returns the
    // input. Alpha stays 255.
    const struct {
        float tint[3];
        uint8_t in[4];
        uint8_t out[4];
    } cases[] = {
        {{1, 1, 1}, {110, 110, 110, 255}, {253, 253, 253, 255}},
        {{0.5f, 1, 0}, {200, 200, 200, 255}, {230, 255, 0, 255}},
        {{111 / 255.0f, 111 / 255.0f, 111 / 255.0f}, {110, 96, 0, 255}, {110, 96, 0, 255}},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {};
        kv6_tint(c.in, out, 1, c.tint[0], c.tint[1], c.tint[2]);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(out[k], c.out[k]) << k;
    }
}

TEST(Kv6Intersect, RayAgainstTheModelBoxCarriedThroughTheCurrentMatrix)
{
    // A 4 x 2 x 10 model (x, y, height) with its pivot at the bottom centre, 0.1 per voxel:
    // in model axes it spans x -0.2..0.2, height 0..1, z (the file's y) -0.1..0.1.
    kv6_model model;
    // No file is loaded here; the size, pivot and scale are enough to define the box.
    model.size_x = 4;
    model.size_y = 2;
    model.size_z = 10;
    model.pivot_x = 2;
    model.pivot_y = 1;
    model.pivot_z = 0;
    model.scale = 0.1f;
    // Rays are given in world space. In the moved case, x = 5.1 lies 0.1 from the model's origin
    // at 5, inside its half width of 0.2. The ray starting at z = 5 points away from the box, so a
    // hit behind its start must not count.
    const struct {
        const char* name;
        float tx, angle;
        Ray ray;
        bool hit;
    } cases[] = {
        {"straight through", 0, 0, {{0, 0.5f, -5}, {0, 0, 1}}, true},
        {"above the top", 0, 0, {{0, 1.2f, -5}, {0, 0, 1}}, false},
        {"beside it", 0, 0, {{0.3f, 0.5f, -5}, {0, 0, 1}}, false},
        {"moved along x", 5, 0, {{5.1f, 0.5f, -5}, {0, 0, 1}}, true},
        {"moved away", 5, 0, {{0, 0.5f, -5}, {0, 0, 1}}, false},
        {"behind the origin", 0, 0, {{0, 0.5f, 5}, {0, 0, 1}}, false},
        // Turned 90 degrees about y the 0.4 wide side lies along z: a ray along x at
        // z = 0.15 meets it, which the unturned box (0.2 deep) would not.
        {"turned", 0, 90, {{-5, 0.5f, 0.15f}, {1, 0, 0}}, true},
        {"unturned", 0, 0, {{-5, 0.5f, 0.15f}, {1, 0, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The matrix is rebuilt for each case so that one case's placement does not carry into the
        // next. Since later calls apply first to the model, it turns about its own pivot and is
        // then moved.
        matrix_select(matrix_model);
        matrix_identity();
        matrix_translate(c.tx, 0, 0);
        matrix_rotate(c.angle, 0, 1, 0);
        EXPECT_EQ(kv6_intersect(&model, c.ray), c.hit);
    }
    // Clears the last placement, because the matrix is shared state that outlives this test.
    matrix_identity();
}
