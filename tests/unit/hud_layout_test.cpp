// The in-game screen's layout without a window: the size of the small texts at window
// heights from 300 to 2160 pixels, and where the chat box and the kill feed go at every
// window size from 640 x 480 to 2560 x 1440 (nothing leaves the window, nothing lies under
// the minimap, the two channels keep apart).
#include <gtest/gtest.h>

#include <cstring>

#include "hud.h"

namespace {

// The small texts are drawn at 8 s times the factor, s = height / 600.
float small_pixels(float height, float factor) { return 8.0f * height / 600.0f * factor; }

TEST(HudLayout, SmallTextsReadAtEveryWindowHeight)
{
    // From the window height: 13 pixels where at most doubling the natural size reaches
    // it, and 1.25 times the natural size (height / 75) where that is more.
    const struct {
        float height;
        float pixels;
    } cases[] = {
        {300, 8},      // 4 pixels at most doubled
        {480, 12.8f},  // 6.4 doubled
        {487.5f, 13}, {600, 13}, {720, 13}, {768, 13}, {780, 13},
        {900, 15},     // 12 * 1.25
        {1080, 18}, {1440, 24}, {2160, 36},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.height);
        EXPECT_NEAR(small_pixels(c.height, hud_text_factor(0, c.height)), c.pixels, 1e-3);
    }
    // A set scale is used as it is, held within 0.5..4; one that is not a number is not set.
    const struct {
        float scale, factor;
    } set[] = {{1.5f, 1.5f}, {1, 1}, {0.2f, 0.5f}, {10, 4}, {-1, 13.0f / 8.0f}};
    for (auto& c : set) {
        SCOPED_TRACE(c.scale);
        EXPECT_FLOAT_EQ(hud_text_factor(c.scale, 600), c.factor);
    }
    EXPECT_FLOAT_EQ(hud_text_factor(__builtin_nanf(""), 600), 13.0f / 8.0f);
}

TEST(HudLayout, MinimapSitsInTheTopRightCorner)
{
    // 800 x 600: the 130 pixel frame 14 pixels from the right and 14 from the top.
    HudBox box = hud_minimap_box(800, 1);
    EXPECT_FLOAT_EQ(box.x0, 656);
    EXPECT_FLOAT_EQ(box.x1, 786);
    EXPECT_FLOAT_EQ(box.y0, 456);
    EXPECT_FLOAT_EQ(box.y1, 586);
}

TEST(HudLayout, ChatAndKillFeedHoldAtEveryWindowSize)
{
    const int sizes[][2] = {{640, 480}, {800, 600}, {854, 480}, {854, 720}, {1024, 768}, {1280, 720},
                            {1280, 1024}, {1366, 768}, {1600, 900}, {1920, 1080}, {1920, 1200},
                            {2560, 1080}, {2560, 1440}};
    for (float scale : {0.0f, 1.0f, 2.0f}) {
        for (auto& size : sizes) {
            float w = float(size[0]), h = float(size[1]), s = h / 600;
            SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << " scale " << scale);
            float factor = hud_text_factor(scale, h);
            ChatLayout c = hud_chat_layout(w, h, s, factor);
            HudBox minimap = hud_minimap_box(w, s);
            EXPECT_FLOAT_EQ(c.size, small_pixels(h, factor));
            EXPECT_GT(c.step, c.size); // lines do not touch
            // The minimap inside the window.
            EXPECT_GE(minimap.x0, 0);
            EXPECT_LE(minimap.x1, w);
            EXPECT_LE(minimap.y1, h);
            // The chat: label, line and six lines, the lowest still inside the window.
            float chat_bottom = c.tops[0] - (chat_lines_drawn - 1) * c.step - c.size;
            EXPECT_GE(chat_bottom, 0);
            EXPECT_GE(c.input_top - c.size, c.tops[0]);
            EXPECT_GE(c.label_top - c.size, c.input_top);
            EXPECT_LE(c.rights[0], w);
            // The kill feed: from the top edge down, left of the minimap, above the chat.
            float feed_bottom = c.tops[1] - (chat_lines_drawn - 1) * c.step - c.size;
            EXPECT_LE(c.tops[1], h);
            EXPECT_LE(c.rights[1], minimap.x0);
            EXPECT_GT(c.rights[1], c.left + 20 * c.size) << "room for a kill line";
            EXPECT_GT(feed_bottom, c.label_top);
        }
    }
}

// Half a pixel per character and point of size.
float fake_length(float size, const char* text) { return 0.5f * size * float(strlen(text)); }

TEST(HudLayout, TextsAreCutToTheirWidth)
{
    const struct {
        const char* text;
        float width;
        size_t kept;
    } cases[] = {
        {"killed by a grenade", 200, 19}, // 190 wide: fits whole
        {"killed by a grenade", 190, 19},
        {"killed by a grenade", 189, 18},
        {"killed by a grenade", 55, 5},
        {"killed by a grenade", 9, 0},
        {"", 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.width);
        EXPECT_EQ(hud_text_fit(c.text, 20, c.width, fake_length), c.kept);
    }
}

} // namespace
