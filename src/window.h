// window.h - the one window, its OpenGL context and its input, over GLFW 3 (the only module
// that calls GLFW). Main thread only; every input callback runs inside window_present.
// Key codes are GLFW's key tokens, since config.ini stores them.
#pragma once
#include <cstdint>

struct GLFWwindow;

struct WindowHandle {
    GLFWwindow* window;
};
extern WindowHandle window_handle;
// What the input handlers receive as their window argument.
extern WindowHandle* window_pointer;

// Where the window's input goes: the shell's handlers, which main_input.cpp installs as the
// client starts. A key goes to key as a control (when it is bound to one), then to
// screen_key as it came; errors of the windowing library go to error.
struct WindowInput {
    void (*key)(WindowHandle* window, int control, int scancode, int action, int mods);
    void (*screen_key)(int control, int action, int mods, int key);
    void (*character)(WindowHandle* window, unsigned int codepoint);
    void (*cursor)(WindowHandle* window, double x, double y);
    void (*mouse_button)(WindowHandle* window, int button, int action, int mods);
    void (*scroll)(WindowHandle* window, double offset);
    void (*resize)(WindowHandle* window, int width, int height);
    void (*error)(int code, const char* description);
};
extern WindowInput window_input;

// Translated actions, for keys and mouse buttons.
inline constexpr int action_press = 0, action_release = 1, action_repeat = -1;
// The windowing library's own key actions, which the screens' key handlers receive as they
// come.
inline constexpr int key_release = 0, key_press = 1, key_repeat = 2;
inline constexpr int mouse_left = 0, mouse_middle = 1, mouse_right = 2;
inline constexpr int cursor_captured = 0, cursor_visible = 1;

inline constexpr const char* window_title = "Korvane v0.1.3";

// Starts GLFW and opens the window of the settings' size, centred on the primary monitor,
// full screen when the settings ask for it; makes its context current and installs the
// input callbacks. Ends the process with status 1 when GLFW or the window cannot start.
void window_open();
// Re-applies size, full screen and swap interval from the settings.
void window_apply_settings();
// Swaps the buffers, then runs the pending window events (all input handlers run here).
void window_present();
bool window_should_close();
// Asks the frame loop to end after this frame.
void window_request_close();
// GLFW's monotonic timer, seconds since GLFW started.
double window_seconds();
// The clipboard's text, or null when it holds none.
const char* window_clipboard_text();
int window_key_held(int control);
void window_cursor_mode(int mode);
void window_cursor_position(double* x, double* y);
// The keyboard layout's name of a printable or keypad key, or null when it has none.
const char* window_key_name(int key);
void window_swap_interval(int interval);
void window_close_library();

// The primary monitor's current video mode; false when there is no monitor.
bool window_monitor_mode(int* width, int* height, int* refresh);
// Full screen on the primary monitor at the mode's size. A refresh rate of 0 or less
// (what Xvfb reports) leaves the rate to GLFW.
void window_set_fullscreen(int width, int height, int refresh);
// An ordinary window at (x, y) of the given size.
void window_set_windowed(int x, int y, int width, int height);

// The rules the window layer applies, kept apart for the tests:
// the swap interval for a vsync setting (vsync when <= 1, else 0);
int window_vsync_interval(int vsync);
// the window position that centres size within span ((span - size) * 0.5, truncated;
// negative when the window is larger);
int window_centre(int span, int size);
// GLFW's action and button numbers to the program's.
int window_translate_action(int glfw_action);
int window_translate_button(int glfw_button);
