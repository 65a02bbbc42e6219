/*
 * Pins texture helpers to results worked out by hand: palette colours, flag cells in an atlas,
 * size rules, resampling, fog and rotated corners. These tests pass plain numbers or small buffers
 * in and compare what comes back, so a changed formula shows up as a wrong number. The last test
 * goes through files instead: it gives texture_create two bad paths and reads the warning back
 * through LogCapture.
 */
#include "log.h"
#include "log_capture.h"
#include "texture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>

TEST(TexturePalette, ShadesOfEachHue)
{
    // Hue 0 is grey, 15 + 32 * shade in each channel, so shade 3 gives 111. In hue 1 red climbs
    // first, 31 + 64 * shade up to 223 at shade 3; from shade 4 it stays at 255 and the other two
    // channels climb from 31.
    const struct {
        int shade, hue;
        int r, g, b;
    } cases[] = {
        {3, 0, 111, 111, 111}, {0, 0, 15, 15, 15},    {7, 0, 239, 239, 239}, {4, 1, 255, 31, 31},
        {0, 1, 31, 0, 0},      {3, 1, 223, 0, 0},     {7, 1, 255, 223, 223}, {7, 7, 255, 223, 255},
        {2, 4, 0, 159, 0},     {5, 6, 95, 95, 255},   {5, 2, 255, 175, 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shade << "," << c.hue);
        // Red sits in the lowest byte, then green, then blue; the top byte stays 0, so the colour
        // carries no alpha.
        uint32_t color = texture_palette_color(c.shade, c.hue);
        EXPECT_EQ(color & 0xFF, static_cast<uint32_t>(c.r));
        EXPECT_EQ((color >> 8) & 0xFF, static_cast<uint32_t>(c.g));
        EXPECT_EQ((color >> 16) & 0xFF, static_cast<uint32_t>(c.b));
        EXPECT_EQ(color >> 24, 0u);
    }
    // A shade or hue outside the table gives 0 rather than a wrapped or clamped colour.
    EXPECT_EQ(texture_palette_color(8, 0), 0u);
    EXPECT_EQ(texture_palette_color(0, -1), 0u);
}

TEST(TextureFlags, CodesAreSortedAndPlacedFourteenToARow)
{
    // Strictly less, so a duplicate code fails as well as one out of order.
    for (int i = 1; i < texture_flag_count; i++)
        EXPECT_LT(strcmp(texture_flag_codes[i - 1], texture_flag_codes[i]), 0) << i;
    // A code's index gives column index % 14 and row index / 14: ZW in column 11 of row 17 is
    // index 17 * 14 + 11 = 249. Lower case, wrong length, empty and unlisted codes share one
    // fallback cell at v = 0.9375, which is row 20.
    const struct {
        const char* code;
        float u, v;
    } cases[] = {
        {"AD", 0, 0},
        {"BB", 4 * 0.0703125f, 1 * 0.046875f},
        {"AU", 13 * 0.0703125f, 0},
        {"AW", 0, 0.046875f},
        {"ZW", 11 * 0.0703125f, 17 * 0.046875f},
        {"DE", (56 % 14) * 0.0703125f, (56 / 14) * 0.046875f},
        {"de", 0, 0.9375f},
        {"DEU", 0, 0.9375f},
        {"D", 0, 0.9375f},
        {"", 0, 0.9375f},
        {"ZZ", 0, 0.9375f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Starting at -1, a value no case expects, exposes a lookup that leaves an output
        // unwritten.
        float u = -1, v = -1;
        texture_flag_offset(c.code, &u, &v);
        EXPECT_FLOAT_EQ(u, c.u);
        EXPECT_FLOAT_EQ(v, c.v);
    }
    EXPECT_STREQ(texture_flag_codes[56], "DE");
}

TEST(TextureResize, PowerOfTwoAndLimitRule)
{
    // Without non_pow2 each side rounds up to a power of two and is then cut to the limit: 3000 x
    // 10 becomes 4096 x 16, then 2048 x 16. With it only the limit applies. The sides are handled
    // separately, so the proportions may change.
    const struct {
        int w, h, limit;
        bool non_pow2;
        int nw, nh;
    } cases[] = {
        {100, 50, 2048, false, 128, 64},  {100, 50, 2048, true, 100, 50},   {4096, 4096, 2048, true, 2048, 2048},
        {4096, 4096, 2048, false, 2048, 2048}, {1, 1, 2048, false, 1, 1},   {64, 64, 2048, false, 64, 64},
        {513, 3, 2048, false, 1024, 4},   {3000, 10, 2048, false, 2048, 16}, {3000, 10, 2048, true, 2048, 10},
        {512, 512, 512, false, 512, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " limit " << c.limit << " npot " << c.non_pow2);
        int nw = 0, nh = 0;
        texture_resize_rule(c.w, c.h, c.limit, c.non_pow2, &nw, &nh);
        EXPECT_EQ(nw, c.nw);
        EXPECT_EQ(nh, c.nh);
    }
}

TEST(TextureResize, BilinearResampleStaysInsideTheImage)
{
    // Two columns: 0 and 200 in red; resampled to four columns the second target column
    // lies halfway, and the last row's neighbours below fall back to the last texel.
    const uint8_t image[2 * 2 * 4] = {0, 0, 0, 255, 200, 0, 0, 255, 0, 100, 0, 255, 200, 100, 0, 255};
    // The result is a new malloc block that the caller must free.
    uint8_t* out = texture_resample(image, 2, 2, 4, 4);
    const int red_row0[4] = {0, 100, 200, 100}; // column 3 blends into the next row's first texel
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i * 4], red_row0[i]) << i;
    // Target row 1 samples source row 0.5, so green is the mean of 0 and 100.
    EXPECT_EQ(out[(1 * 4 + 0) * 4 + 1], 50); // halfway between rows 0 and 1 in green
    // Every source alpha is 255, so the far corner must keep 255 even though its right and lower
    // neighbours lie past the image.
    EXPECT_EQ(out[(3 * 4 + 3) * 4 + 3], 255);
    free(out);
}

TEST(TextureFog, AlphaGrowsWithTheDistanceFromTheCentre)
{
    std::vector<uint8_t> pixels(512 * 512 * 4);
    const float fog[3] = {0.5f, 1.0f, 0.0f};
    texture_gradient_fog_color(pixels.data(), fog);
    auto at = [&](int row, int col) { return &pixels[(static_cast<size_t>(row) * 512 + col) * 4]; };
    // Alpha is 0 at (256, 256) and full 256 texels away. Corners lie further out and stay capped
    // at 255; 128 texels is half way, 127.5 cut to 127.
    EXPECT_EQ(at(256, 256)[3], 0);
    EXPECT_EQ(at(256, 0)[3], 255);
    EXPECT_EQ(at(0, 256)[3], 255);
    EXPECT_EQ(at(0, 0)[3], 255);
    EXPECT_EQ(at(511, 511)[3], 255);
    EXPECT_EQ(at(256, 128)[3], 127);
    // The colour comes from the fog alone, 0.5 * 255 cut to 127.
    EXPECT_EQ(at(100, 100)[0], 127);
    EXPECT_EQ(at(100, 100)[1], 255);
    EXPECT_EQ(at(100, 100)[2], 0);
}

TEST(TextureDraw, RotatedCornersTurnAboutTheCentre)
{
    // Angle 0: the rectangle of texture_draw with its top-left corner at (x - w/2, y + h/2),
    // in the order (x, y), (x, y - h), (x + w, y - h), (x, y), (x + w, y - h), (x + w, y).
    float corners[12];
    texture_rotated_corners(100, 50, 40, 20, 0, corners);
    const float left = 80, top = 60, right = 120, bottom = 40;
    const float expected[12] = {left, top, left, bottom, right, bottom, left, top, right, bottom, right, top};
    for (int k = 0; k < 12; k++)
        EXPECT_FLOAT_EQ(corners[k], expected[k]) << k;
    // A quarter turn counter-clockwise carries the top-left corner to the bottom-left.
    texture_rotated_corners(100, 50, 40, 20, 1.5707963f, corners);
    // The top-left corner is (-20, +10) from the centre; the turn makes that (-10, -20). The
    // tolerance covers the rounded angle and its sine and cosine.
    EXPECT_NEAR(corners[0], 100 - 10, 1e-3f);
    EXPECT_NEAR(corners[1], 50 - 20, 1e-3f);
}

TEST(TextureLoad, UnreadableFilesWarnAndLeaveTheTextureUnnamed)
{
    // A writable array, because mkstemp puts the real name over the X characters; the expected
    // line can be built only after that call.
    char corrupt_path[] = "/tmp/korvane_texture_XXXXXX";
    int fd = mkstemp(corrupt_path);
    ASSERT_GE(fd, 0);
    // Begins like a PNG signature but breaks off, so the file opens and the failure comes from
    // decoding.
    const char junk[] = "\x89PNG but not really a picture";
    ASSERT_EQ(write(fd, junk, sizeof junk), static_cast<ssize_t>(sizeof junk));
    close(fd);
    // Stops at the bracket, leaving the decoder's error number and wording open.
    const std::string corrupt_line = std::string("Could not load texture ") + corrupt_path + " (";
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"/nonexistent/korvane/missing.png",
         "Could not load texture /nonexistent/korvane/missing.png (78): failed to open file for reading"},
        {corrupt_path, corrupt_line.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh capture per case, so the first warning cannot satisfy the second check.
        LogCapture log;
        texture t;
        texture_create(&t, c.path);
        EXPECT_EQ(t.texture_id, 0u);
        EXPECT_EQ(t.pixels, nullptr);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
    unlink(corrupt_path);
}
