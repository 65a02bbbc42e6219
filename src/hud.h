// hud.h - the screens. Exactly one screen is active; the frame asks it whether to draw the
// world and calls its drawing handlers, the input layer hands it every key, cursor, button
// and scroll event. Also the state the screens share: the text-input line and the timed
// notice. Main thread only: handlers run from the frame loop and from the input callbacks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct texture;

// A screen: a record of handlers, any of which may be absent (null, skipped by callers),
// and two flags. Key handlers get the windowing library's own action codes (key_release 0,
// key_press 1, key_repeat 2); mouse-button handlers get the translated ones (action_press 0,
// action_release 1, action_repeat -1).
struct Hud {
    void (*on_enter)() = nullptr;
    void (*render_3d)() = nullptr;
    void (*render_2d)(float scale_x, float scale_y) = nullptr;
    void (*on_key)(int control, int action, int mods, int key) = nullptr;
    void (*on_cursor)(double x, double y) = nullptr;
    void (*on_mouse_button)(int button, int action, int mods) = nullptr;
    void (*on_scroll)(double offset) = nullptr;
    uint8_t draw_world = 0;       // non-zero: clear the frame and draw the 3D world
    uint8_t draw_local_model = 0; // non-zero: draw the first-person tool in the world pass
};

extern Hud hud_ingame;
extern Hud hud_serverlist;
extern Hud hud_settings;
extern Hud hud_controls;
extern Hud hud_replay; // demo playback (replay.h)
// A join under way: the loading screen and "Connecting to ..." until the network module has
// the outcome; Escape gives up (hud_connecting.cpp).
extern Hud hud_connecting;

// Never null after hud_init.
extern Hud* hud_active;

// Makes the server browser active (start-up).
void hud_init();

// Switches toggle controls off, makes the screen active and runs its on_enter (also when
// it already was active).
void hud_change(Hud* screen);

// Enters a game: a demo file (".kvd") is played back; a map file that exists is opened for
// viewing without a server; any other text is a server address ("brv://host[:port]"). Lands
// on the in-game screen, or on the server browser when the connection fails. Never fails
// itself. The connection is set up while frames are drawn (hud_connect); done (if not null)
// hears its outcome. Text that is no address (hud_address_problem) starts no connection: the
// notice says why and the server browser, the screen then, keeps the typed text.
void hud_join(const char* text, void (*done)(bool connected) = nullptr);
// Why text is not a server address as network_identifier_split reads it ("brv://" host
// [":" port]), in a few words for the notice box; false when it is one.
bool hud_address_problem(const char* text, char* why, size_t size);
// Connects to a server address: the connecting screen is active until the outcome is known,
// then done (if not null) hears it and the in-game screen or the server browser follows.
// Text that is no address fails at once.
void hud_connect(const char* text, void (*done)(bool connected));
// The map-loading screen: splash, progress bar of the download and credit line.
void hud_loading_render(float s);
// The land column nearest to (x, z), rings of growing size around it: one whose top block is
// above the map's lowest layer (the water). False, (x, z) unchanged, on a map of water only.
bool hud_land_near(int* x, int* z);

// The shared text-input line: off, text (global chat, a chat command, a menu's typed field)
// or team chat. Typing appends while the line holds fewer than text_input_limit characters.
enum TextInputMode : int32_t { text_input_mode_off = 0, text_input_mode_text = 1, text_input_mode_team = 2 };
inline constexpr int text_input_size = 256;
inline constexpr int text_input_limit = 128;
extern char text_input[text_input_size];
extern int32_t text_input_mode; // TextInputMode

// Appends one typed character (its low 8 bits) when text input is on and the line holds
// fewer than text_input_limit characters; ignores it otherwise.
void text_input_char(uint32_t codepoint);

// The timed notice: visible while window time - notice_start < notice_seconds.
inline constexpr int notice_text_size = 255;
extern char notice_text[notice_text_size];
extern float notice_start;
extern float notice_seconds;
void hud_notice(const char* text, float seconds);
bool hud_notice_visible();

// The menu frame of the three menu screens and its two tab links.
struct HudTab {
    const char* label;
    float offset; // centre of the label from x0, in units of s
    Hud* screen;
};
// x0: the left edge of the 600 s wide content column of a window width w.
float hud_menu_x0(float width, float s);
// Which tab a click at window position (x, y down from the top) hits: 0, 1, or -1.
// label_length gives the label's width at 20 s (font_length in the program).
int hud_menu_tab_hit(const HudTab tabs[2], double x, double y, float width, float s,
                     float (*label_length)(float size, const char* text));
// Draws the menu frame of a menu screen: the drifting background, the panel, the title in
// yellow and the two tab links in grey. Leaves the colour white and the default face.
void hud_menu_frame(const char* title, const HudTab tabs[2], float s);
// A press of any button (action_press) on a menu screen follows the tab under the cursor;
// true when a tab was hit (the screen has changed).
bool hud_menu_tabs_click(const HudTab tabs[2], int action);

// An input box of "png/ui/input.png" in three pieces: 8 s caps beside a middle part of the
// given width, 32 s high, top at top.
void hud_input_box(float left, float top, float middle_width, float s);

// --- settings and controls screens ---
struct SettingEntry;
// The row of settings_entries whose value is being typed, or -1.
extern int32_t settings_editing;
// The index in controls of the binding waiting for its new key, or -1.
extern int32_t controls_selected;
// What "Apply" and a new binding call: the window layer, the master gain and the config
// writer in the program; tests point them at recorders.
extern void (*hud_window_apply)();
extern void (*hud_volume_apply)(float gain);
extern bool (*hud_config_save)();
// Commits a typed text to a row: integers take decimal digits only, floats digits with at
// most one point, both limited to 0..max; a text keeps its first max characters. An empty
// text or one that is not a number of the row's kind leaves the value as it was.
void hud_settings_commit(const SettingEntry* row, const char* text);
// One arrow click on an integer or float row (direction +1 right, -1 left): the next preset
// or a step of 1 (0.1 for a float), never leaving 0..max.
void hud_settings_step(const SettingEntry* row, int direction);
// The row's value as the screen shows it and editing starts from ("%i", "%0.2f", the text).
void hud_settings_value_text(const SettingEntry* row, char* out, size_t size);
// "Apply": the edited copy comes into force (window, volume) and config.ini is written.
void hud_settings_apply();
// A press at window position (x, y from the top) of a width x height window: commit, tabs,
// Apply, rows. label_length gives a text's width at a size (font_length in the program).
void hud_settings_click(double x, double y, float width, float height,
                        float (*label_length)(float size, const char* text));
// A press on the controls screen: clears the selection, follows a tab, or selects the
// control whose key box is under the cursor.
void hud_controls_click(double x, double y, float width, float height,
                        float (*label_length)(float size, const char* text));
// A press of any button (action_press) on the settings or controls screen: its click rule
// at the cursor, for the window's size.
void hud_menu_press(int action, void (*click)(double x, double y, float width, float height,
                                             float (*label_length)(float size, const char* text)));
// A key event on the controls screen: binds the selected control to the key and saves.
void hud_controls_key(int key);
// The name the controls screen shows for a key code; printable and keypad keys are named
// by library_name (the keyboard layout's name, or null), anything without a name is "?".
const char* hud_key_name(int key, const char* (*library_name)(int key));

// Where the screens send their game messages (id, body after the id) and set the cursor
// mode: the network and window layers in the program; tests point them at recorders.
extern void (*hud_send)(uint8_t id, const void* body, size_t length);
extern void (*hud_cursor_mode)(int mode);
// Where the screens read the cursor position (window coordinates).
extern void (*hud_cursor_position)(double* x, double* y);
// Where the screens open a web page in the user's browser, and where the in-game screen reads
// the frames-per-second estimate it shows: main_open_address and the frame loop's fps in the
// program, which the shell installs as the client starts.
extern bool (*hud_open_address)(const char* address);
extern int (*hud_fps)();

// --- the in-game screen's state (its controls) ---
extern int32_t selection_menu; // 0 none, 1 team menu, 2 weapon menu
extern int32_t exit_confirm;   // 1 while "EXIT GAME? Y/N" shows
extern uint8_t team_choice;    // team picked in the team menu, until the weapon is picked
extern uint8_t button_held[3]; // left, right, middle (indexed by mouse_left..mouse_right)
extern uint8_t button_pressed[3]; // pressed in first person since the frame last read it
extern uint8_t line_active;    // a block line is being dragged with the right button
extern int32_t line_start[3];  // world cell (x, y up, z) where the drag started
extern double cursor_last[2];  // last cursor position seen by mouse look, or taken at capture
extern uint8_t countdown_beep; // respawn countdown value last announced; 255 at death

// Whether the frame reads the button as down: held now, or pressed since the last reading
// even if released before it (a click shorter than a frame counts once). Clears the press.
bool hud_button_read(int button);
// Forgets the clicks no first-person frame has read: one made in the frame the player died
// or left first person must not fire after the respawn.
void hud_button_forget();

// Wheel rule: the tool after scrolling by offset from tool, skipping the block with no
// blocks, the gun with no ammunition and the grenade with no grenades, in that fixed order.
// An offset of 0 gives the tool unchanged.
int hud_wheel_tool(int tool, double offset, int blocks, int ammunition, int grenades);

// The first palette cell (rows y 0..7, columns x 0..7) whose colour is color (0x00BBGGRR);
// false when there is none.
bool hud_palette_find(uint32_t color, int* x, int* y);
// The colour after one palette key (cube_color_up/down/left/right) from color: a step that
// wraps within the 8 x 8 cells, or cell (3, 0) when color is not in the palette.
uint32_t hud_palette_step(uint32_t color, int control);

// The next slot the death camera may follow from current, stepping by direction (+1 or -1)
// and wrapping within 0..255; current itself when no other slot may be followed.
int hud_follow_step(int current, int direction);

// --- chat ---
// One line of the chat log; colour 0x00BBGGRR.
struct ChatLine {
    char text[256];
    float time;
    uint32_t color;
};
inline constexpr int chat_lines = 9;
// Channel 0: chat and game messages; channel 1: the kill feed. Newest first.
extern ChatLine chat_log[2][chat_lines];
// Adds a line (at most 255 characters) to the top of a channel; channel 0 also logs it.
// A channel other than 0 or 1 is ignored.
void chat_add(int channel, uint32_t color, const char* text);
// The chat-line keys of the in-game screen while the line is open (raw key action codes,
// the library's key code): Tab completes the last word, Ctrl+V pastes, Escape closes,
// Enter sends and closes, Backspace deletes.
void chat_line_key(int control, int action, int mods, int key);
// The longest a completed line may be: completion and whole line together.
inline constexpr int chat_complete_limit = 127;
// The server commands the completion offers, in its order. The client gives them no meaning.
inline constexpr int chat_command_count = 12;
extern const char* const chat_commands[chat_command_count];
// The best completion of a word among the connected players' names and "#slot" numbers, the
// two team names and the commands (2 per equal character, 1 per character equal but for case
// or matched by '*', 0 from the first other one); false when nothing scores.
bool chat_autocomplete(const char* word, char* out, size_t out_size);
// Appends text to the chat line as typed characters (UTF-8 decoded, the low 8 bits of each
// code point, control characters as blanks) while the line holds fewer than
// text_input_limit characters.
void chat_line_append(const char* text);
// Where pasting reads the clipboard: the window layer in the program; tests set their own.
extern const char* (*hud_clipboard)();
// Whether the chat box draws line index of a channel at time now: only the six newest lines,
// each for 10 s after it came; channel 0 also, however old, while the chat line is open.
inline constexpr int chat_lines_drawn = 6;
inline constexpr float chat_line_seconds = 10.0f;
bool chat_line_shown(int channel, int index, float now);
// The chat box of the in-game screen, with s = window height / 600.
void hud_chat_render(float s);

// --- the server browser ---
// The version this client is; a different newest version shows the update notice.
inline constexpr const char* game_version = "v0.1.3";
// One row of the table. Texts longer than their fields are cut.
struct ServerRow {
    int32_t players_current; // -1 for the local row
    int32_t players_max;     // -1 for the local row
    char name[32];
    char map[21];
    char game_mode[8];
    int32_t ping;            // milliseconds; 0 until an answer arrives
    char identifier[32];     // "brv://" host ":" port
    char country[4];         // two-letter code for the flag
    uint32_t ping_key;       // which ping answer belongs to the row (0: none was asked)
};

// What reading a list document gave besides its rows.
struct ServerListRead {
    bool ok = false;     // a JSON array (false: rows stay empty, error says why)
    int32_t players = 0; // sum of players_current, held within the 32-bit range
    int32_t skipped = 0; // elements that are not objects
    int32_t dropped = 0; // entries past serverlist_max_rows
    char error[160] = {};
};
inline constexpr int serverlist_max_rows = 5000;
inline constexpr int serverlist_max_depth = 256;

// Reads a list document (an optional UTF-8 byte-order mark, then a JSON array of objects)
// into rows, replacing what they held, without building a tree. Numbers are clamped to
// their field's range and truncated towards zero; a member of another type (or missing)
// reads as 0 or an empty text; control characters in texts become blanks. Anything that is
// not valid JSON, not an array, or nests deeper than serverlist_max_depth gives no rows.
void serverlist_read(const char* text, size_t size, std::vector<ServerRow>* rows, ServerListRead* result);
// The table's order: servers that answered their ping before those that did not (ping 0),
// then negative players first, more players, lower ping, smaller name.
bool serverlist_before(const ServerRow& a, const ServerRow& b);
// The local row names our server on 127.0.0.1 at this port ("localhost on N"); 32887 unless
// the command line says otherwise (the play command, when it had to move our server).
void hud_serverlist_local_port(int port);

// The table as the screen shows it. serverlist_lock guards the rows and their pings (the
// ping worker writes them); it is taken before the ping module's own lock.
extern std::mutex serverlist_lock;
extern std::vector<ServerRow> serverlist;
extern int32_t serverlist_players;
extern float serverlist_scroll;
extern int32_t serverlist_hover;
extern int32_t version_outdated;
// A line about the list for the user (a failed download, a list that is not readable,
// skipped entries); empty when there is nothing to say.
extern char serverlist_status[256];
// The row whose band holds the cursor at (x, y up from the bottom) in a window width wide
// with scale s and the list scrolled by scroll, or -1: only inside the content column and
// the list area (50 s up to 430 s), and only rows 0..count - 1.
int hud_serverlist_row_at(double x, double y_up, float width, float s, float scroll, int count);
// The scroll offset held within what count rows allow: never above 0 and never below
// (380 - 20 count) s, so that a short list sits at the bottom of the area. thumb gets the
// scroll thumb's position from 0 (top) to 1 (bottom).
float hud_serverlist_scroll_clamp(float scroll, int count, float s, float* thumb);
// The requests' polling of one frame, without drawing: the version answer, the list answer
// (parsed into the table, whose servers are then pinged) and a retry that is due. True while
// the list request is still pending.
bool hud_serverlist_poll();
// Seconds until the list is asked for again after a failed download (the pause is 1 s after
// the first failure in a row, doubling up to 60 s), or -1 when no retry is waiting.
float hud_serverlist_retry_in();

// --- the in-game screen's layout (s = window height / 600, the 2D pass's y up) ---
// The factor the small texts (chat, kill feed, names, the ping line) are drawn at, times
// 8 s: hud_scale when it is set (held within 0.5..4), else one chosen from the window height
// that makes them at least 13 pixels tall and a quarter larger than their natural size (at
// most twice it), so that they read at 640 x 480 as well as at 2560 x 1440.
inline constexpr float hud_scale_min = 0.5f, hud_scale_max = 4.0f;
float hud_text_factor(float hud_scale, float height);
// A rectangle of the 2D pass: x0 left, x1 right, y0 bottom, y1 top.
struct HudBox {
    float x0, y0, x1, y1;
};
// The minimap with its frame, at the top right of a window of width w.
HudBox hud_minimap_box(float w, float s);
// Where the chat box puts its lines: text size and line step; the left edge; the top of the
// newest line of channel 0 (chat, going down) and of channel 1 (the kill feed, going down
// from the top edge); the right edge each channel's lines are cut at (the kill feed stays
// left of the minimap); the tops of the chat line and of its "Global:" label.
struct ChatLayout {
    float size, step, left;
    float tops[2], rights[2];
    float input_top, label_top;
};
ChatLayout hud_chat_layout(float w, float h, float s, float factor);
// The longest start of text (its byte count) whose width at size, measured by length, fits
// within width; the whole text when it fits.
size_t hud_text_fit(const char* text, float size, float width, float (*length)(float size, const char* text));

// --- scoreboard, controls help and the map views (s = window height / 600) ---
void hud_scoreboard_render(float s);
void hud_controls_help_render(float s);
void hud_minimap_render(float s);
void hud_map_render(float s);

// Where a player stands on the scoreboard: column 0 the first team (at w/4), 1 the second
// (3w/4), 2 everyone else (w/2); row from the top of its column.
struct ScoreRow {
    int slot;
    int column;
    int row;
    bool show_score; // teams only
};
// Every connected slot, highest score first (equal scores in slot order).
std::vector<ScoreRow> hud_scoreboard_rows();
// The two team score texts of the game mode ("%i-%i"); false in a mode that shows none.
bool hud_scoreboard_scores(char first[16], char second[16]);

// One picture (or, without one, a plain square) a map view draws, centred on (x, y) of the
// 2D pass, size x size, turned counter-clockwise by angle, in color (0..1 each).
struct HudMark {
    const texture* picture;
    float x, y, size, angle;
    float color[3];
};
// What the minimap and the full map draw over the overview picture, in drawing order, for
// a window of width w.
std::vector<HudMark> hud_minimap_marks(float w, float s);
std::vector<HudMark> hud_map_marks(float w, float s);
// The full map's top-left corner for a window of width w.
void hud_map_origin(float w, float s, float* x0, float* y0);
