/*
 * Keeps one GLFW window in a global handle and passes its events to the handlers in window_input.
 * window_open creates the window and registers the callbacks of the unnamed namespace;
 * window_present swaps the buffers and polls, which makes GLFW call them. They look their handler
 * up at each event, so an empty slot drops the event and a handler can be replaced while the
 * program runs. The error handler differs: GLFW receives its pointer once, in window_open, so it
 * has to be set before that call.
 */
#include "window.h"

#include <cstdlib>
#include <GLFW/glfw3.h>

#include "config.h"
#include "log.h"

WindowHandle window_handle = {nullptr};
WindowHandle* window_pointer = nullptr;
WindowInput window_input = {};

namespace {

void on_framebuffer_size(GLFWwindow*, int width, int height)
{
    if (window_input.resize)
        window_input.resize(window_pointer, width, height);
}

void on_cursor(GLFWwindow*, double x, double y)
{
    if (window_input.cursor)
        window_input.cursor(window_pointer, x, y);
}

void on_key(GLFWwindow*, int key, int scancode, int action, int mods)
{
    // A negative result means the key has no control. Control 0 is a real one, so screen_key,
    // which gets 0 for an unbound key too, can tell the two apart only by its key argument.
    int control = controls_translate(key);
    int translated = window_translate_action(action);
    if (control >= 0 && window_input.key)
        window_input.key(window_pointer, control, scancode, translated, mods > 0 ? 1 : 0);
    // This handler gets GLFW's own action and modifier bits: a press arrives here as 1, but in the
    // key handler above as action_press, which is 0.
    if (window_input.screen_key)
        window_input.screen_key(control >= 0 ? control : 0, action, mods, key);
}

void on_mouse_button(GLFWwindow*, int button, int action, int mods)
{
    if (window_input.mouse_button)
        window_input.mouse_button(window_pointer, window_translate_button(button),
                                  window_translate_action(action), mods > 0 ? 1 : 0);
}

void on_scroll(GLFWwindow*, double, double y)
{
    if (window_input.scroll)
        window_input.scroll(window_pointer, y);
}

void on_char(GLFWwindow*, unsigned int codepoint)
{
    if (window_input.character)
        window_input.character(window_pointer, codepoint);
}

} // namespace

// window.h declares these values without including GLFW, so the build has to stop if the two sets
// ever differ.
static_assert(key_release == GLFW_RELEASE && key_press == GLFW_PRESS && key_repeat == GLFW_REPEAT,
              "key handlers compare the library's own key actions by these names");

// Negative settings pass through unchanged: -1 stays -1, 1 stays 1, and 2 becomes 0.
int window_vsync_interval(int vsync) { return vsync <= 1 ? vsync : 0; }

// A span of 1920 and a size of 800 give 560; a span of 5 and a size of 8 give -1, since the cast
// cuts -1.5 towards zero.
int window_centre(int span, int size) { return (int)((span - size) * 0.5); }

// Press and release trade numbers here: GLFW's release 0 becomes 1 and its press 1 becomes 0, so
// untranslated actions must not be compared with the action_ names.
int window_translate_action(int glfw_action)
{
    if (glfw_action == GLFW_RELEASE)
        return action_release;
    if (glfw_action == GLFW_PRESS)
        return action_press;
    return action_repeat;
}

// GLFW counts right as 1 and middle as 2, the program the other way round. Other button numbers
// come out as mouse_left.
int window_translate_button(int glfw_button)
{
    if (glfw_button == GLFW_MOUSE_BUTTON_RIGHT)
        return mouse_right;
    if (glfw_button == GLFW_MOUSE_BUTTON_MIDDLE)
        return mouse_middle;
    return mouse_left;
}

void window_open()
{
    window_pointer = &window_handle;
    // GLFW accepts this before glfwInit, and only in this order can a failing glfwInit report its
    // reason.
    glfwSetErrorCallback(window_input.error);
    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        log_flush();
        exit(1);
    }
    // The window stays hidden until it has been moved to the centre, so it does not appear
    // elsewhere first.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (settings.multisamples)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    window_handle.window = glfwCreateWindow(settings.xres, settings.yres, window_title,
                                            settings.fullscreen && monitor ? monitor : nullptr, nullptr);
    if (!window_handle.window) {
        log_fatal("Could not open window");
        log_flush();
        glfwTerminate();
        exit(1);
    }
    int width, height, refresh;
    // The three variables are filled only on success, so the position is computed only then.
    if (window_monitor_mode(&width, &height, &refresh))
        glfwSetWindowPos(window_handle.window, window_centre(width, settings.xres),
                         window_centre(height, settings.yres));
    glfwShowWindow(window_handle.window);
    glfwMakeContextCurrent(window_handle.window);
    glfwSetFramebufferSizeCallback(window_handle.window, on_framebuffer_size);
    glfwSetCursorPosCallback(window_handle.window, on_cursor);
    glfwSetKeyCallback(window_handle.window, on_key);
    glfwSetMouseButtonCallback(window_handle.window, on_mouse_button);
    glfwSetScrollCallback(window_handle.window, on_scroll);
    glfwSetCharCallback(window_handle.window, on_char);
}

void window_apply_settings()
{
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwSetWindowSize(window_handle.window, settings.xres, settings.yres);
    glfwSwapInterval(window_vsync_interval(settings.vsync));
    // Without a monitor the window goes to the corner of the screen.
    int width = settings.xres, height = settings.yres, refresh = 0;
    // A failed call leaves the starting values, which makes both differences below 0. On a 1920 x
    // 1080 screen an 800 x 600 window goes to 560, 240.
    bool have_mode = window_monitor_mode(&width, &height, &refresh);
    if (settings.fullscreen && have_mode)
        window_set_fullscreen(settings.xres, settings.yres, refresh);
    else
        window_set_windowed((width - settings.xres) / 2, (height - settings.yres) / 2,
                            settings.xres, settings.yres);
}

bool window_monitor_mode(int* width, int* height, int* refresh)
{
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    // Both the monitor and its mode can be null; the outputs are then left untouched, which
    // window_apply_settings relies on.
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return false;
    *width = mode->width;
    *height = mode->height;
    *refresh = mode->refreshRate;
    return true;
}

void window_set_fullscreen(int width, int height, int refresh)
{
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (!monitor)
        return;
    glfwSetWindowMonitor(window_handle.window, monitor, 0, 0, width, height,
                         refresh > 0 ? refresh : GLFW_DONT_CARE);
}

void window_set_windowed(int x, int y, int width, int height)
{
    glfwSetWindowMonitor(window_handle.window, nullptr, x, y, width, height, GLFW_DONT_CARE);
}

void window_present()
{
    // The finished frame is shown before input is handled, so what the handlers change appears in
    // the next frame at the earliest.
    glfwSwapBuffers(window_handle.window);
    glfwPollEvents();
}

bool window_should_close() { return glfwWindowShouldClose(window_handle.window); }

void window_request_close() { glfwSetWindowShouldClose(window_handle.window, GLFW_TRUE); }

double window_seconds() { return glfwGetTime(); }

// GLFW owns the string and may replace it at the next clipboard call, so callers copy what they
// keep and never free it.
const char* window_clipboard_text() { return glfwGetClipboardString(window_handle.window); }

int window_key_held(int control)
{
    // The range check keeps an unbound control's negative number from indexing outside
    // held_controls.
    if (control < 0 || control >= controls_count)
        return 0;
    return held_controls[control];
}

// Without a window (tools and tests that drive the screens) the cursor calls do nothing.
void window_cursor_mode(int mode)
{
    if (!window_handle.window)
        return;
    // Only a change between normal and disabled is acted on; asking for the present mode makes no
    // further call.
    int current = glfwGetInputMode(window_handle.window, GLFW_CURSOR);
    if (current == GLFW_CURSOR_DISABLED && mode == cursor_visible)
        glfwSetInputMode(window_handle.window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    else if (current == GLFW_CURSOR_NORMAL && mode == cursor_captured)
        glfwSetInputMode(window_handle.window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
}

void window_cursor_position(double* x, double* y)
{
    *x = *y = 0;
    if (window_handle.window)
        glfwGetCursorPos(window_handle.window, x, y);
}

// GLFW reads the scancode only for GLFW_KEY_UNKNOWN, so 0 serves for the other keys.
const char* window_key_name(int key) { return glfwGetKeyName(key, 0); }

void window_swap_interval(int interval) { glfwSwapInterval(interval); }

// This destroys the window and its context too, so it comes after the last use of window_handle.
void window_close_library() { glfwTerminate(); }
