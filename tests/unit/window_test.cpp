/*
 * Checks the window helpers against small tables of inputs and expected results, with no window
 * opened here; GLFW supplies only its action and button constants.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "config.h"
#include "window.h"

namespace {

TEST(Window, SwapIntervalFollowsTheVsyncRule)
{
    // Negative values and 0 and 1 pass through unchanged, while anything above 1 gives interval 0.
    const struct {
        int vsync, interval;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {60, 0}, {240, 0}, {-1, -1}, {-5, -5}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.vsync);
        EXPECT_EQ(window_vsync_interval(c.vsync), c.interval);
    }
}

TEST(Window, CentreOnTheMonitor)
{
    // The position is half of span minus size, rounded toward zero: 1001 - 800 gives 100, and 600
    // - 1081 = -481 gives -240, not -241. A window larger than the monitor starts at a negative
    // position.
    const struct {
        int span, size, position;
    } cases[] = {
        {1920, 800, 560}, {1080, 600, 240}, {1024, 1024, 0}, {1001, 800, 100},
        {640, 800, -80},  {600, 1081, -240},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.span << " " << c.size);
        EXPECT_EQ(window_centre(c.span, c.size), c.position);
    }
}

TEST(Window, ActionsAndButtonsAreRenumbered)
{
    EXPECT_EQ(window_translate_action(GLFW_PRESS), action_press);
    EXPECT_EQ(window_translate_action(GLFW_RELEASE), action_release);
    EXPECT_EQ(window_translate_action(GLFW_REPEAT), action_repeat);
    // An action outside GLFW's three falls back to repeat.
    EXPECT_EQ(window_translate_action(7), action_repeat);
    const struct {
        int glfw, button;
    } buttons[] = {
        {GLFW_MOUSE_BUTTON_LEFT, mouse_left}, {GLFW_MOUSE_BUTTON_RIGHT, mouse_right},
        {GLFW_MOUSE_BUTTON_MIDDLE, mouse_middle}, {GLFW_MOUSE_BUTTON_4, mouse_left},
        {GLFW_MOUSE_BUTTON_8, mouse_left},
    };
    for (auto& b : buttons) {
        SCOPED_TRACE(b.glfw);
        EXPECT_EQ(window_translate_button(b.glfw), b.button);
    }
}

TEST(Window, HeldControlsOutsideTheTableReadAsReleased)
{
    held_controls[sneak] = 1;
    EXPECT_EQ(window_key_held(sneak), 1);
    EXPECT_EQ(window_key_held(-1), 0);
    EXPECT_EQ(window_key_held(controls_count), 0);
    // The array outlives this test, so the key is released again for later ones; a failed EXPECT
    // does not skip this line.
    held_controls[sneak] = 0;
}

} // namespace
