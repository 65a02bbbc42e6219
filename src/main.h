// main.h - the program's outermost control: start-up, the frame loop and shutdown, the
// frame, and the shell's own input handlers. Main thread only.
#pragma once
#include <cstdint>
#include <ctime>
#include <vector>

struct WindowHandle;
struct GameState;
struct kv6_model;

// Seconds on the window timer at the start of the current frame, the duration of the
// previous frame (the one time step) and the frames-per-second estimate of the last frame.
extern float frame_start;
extern float frame_seconds;
extern int fps;

// The whole program: start-up, the command line, the frame loop. Returns 0 when the window
// was asked to close; ends the process with 0 after --help and with 1 when the command-line
// connection fails.
int main_run(int argc, char** argv);

// The fixed GL state, the map's arrays and every subsystem's initialiser, once, after the
// window and its context exist.
void init();
// Registered with atexit after init: runs once on any later exit.
void shutdown_handler();

// The per-frame update and all drawing, given the frame time in seconds.
void frame_draw(float dt);
// The opaque world pass: chunks, effects, damaged blocks and the game-mode objects; called by
// frame_draw only.
void world_draw();

// One game-mode object of the world pass: its model, the client-frame point its bottom centre
// stands on (on top of the block the server reported) and the team whose colouring it takes.
struct WorldObject {
    kv6_model* model;
    float x, y, z;
    uint8_t team;
};
// The game-mode objects of a game state in drawing order. Capture the flag: each team's intel
// unless its flag says it is carried (its carrier draws it), then each team's base. Territory
// control: every territory of the count (at most territory_max), its owner above 2 (255 is no
// owner) drawn as 2, the neutral colouring. Any other mode: none.
std::vector<WorldObject> world_objects(const GameState& state);

// --- input handlers (called by the window layer inside window_present) ---
// A bound key: keeps held_controls, performs the full-screen switch and asks for a
// screenshot.
void keys(WindowHandle* window, int control, int scancode, int action, int mods);
void input_char(WindowHandle* window, unsigned int codepoint);
void input_cursor(WindowHandle* window, double x, double y);
void input_mouse_button(WindowHandle* window, int button, int action, int mods);
void input_scroll(WindowHandle* window, double offset);
// The framebuffer's new size: viewport, xres and yres, swap interval.
void frame_resize(WindowHandle* window, int width, int height);
// GLFW's error handler: logs the error, then waits for a line on standard input when it is a
// terminal (so a user sees the message before the program carries on).
void window_error(int code, const char* description);

// The screenshot the key asked for, if any: the frame just drawn (the back buffer, before
// the swap; after a swap its contents are undefined), as screenshots/<time>.png, and the
// chat line that names it. The frame loop calls it between frame_draw and window_present.
void screenshot_take_pending();

// Writes the back buffer (width x height from the bottom left) to path as an opaque RGBA
// PNG, top row first. Returns false when the file could not be written.
bool screenshot_save(const char* path, int width, int height);
// GL's rows (bottom first) to the file's order (top first), every pixel made opaque.
void screenshot_flip(const uint8_t* bottom_up, uint8_t* top_down, int width, int height);

// The frame cap: how long to sleep after a frame whose work ended at now (timer seconds)
// for a vsync setting, as the sleep call takes it; false when the frame should not sleep
// (no cap, or the frame took its whole share).
bool frame_cap_delay(int vsync, float start, double now, timespec* delay);

// Opens the news_address setting with xdg-open as its own process (no shell), when
// show_news is set, the address is a web address (http:// or https://) and there is a
// display. Returns true when the opener was started.
bool news_open();
// Opens a web address the same way (when there is a display); true when the opener started.
bool main_open_address(const char* address);

