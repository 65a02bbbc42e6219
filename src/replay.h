// replay.h - demos in the client: recording every game joined (when record_demos is set) and
// playing a demo back through the same dispatch as a live game. No drawing here: the playback
// screen (hud_replay) draws and takes the keys. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demo.h"

// What the demos take from the screens, which the playback screen installs as the client
// starts: the in-game screen's menu (0 none, 1 team menu, 2 weapon menu), read for the
// recording and set by the playback; the next player the follow camera may take from a slot
// (hud_follow_step); the name the server browser shows for an address, or ""; and the
// version this client is.
struct ReplayScreens {
    int (*menu)();
    void (*menu_set)(int menu);
    int (*follow_step)(int current, int direction);
    std::string (*server_name)(const char* address);
    const char* client_version;
};
extern ReplayScreens replay_screens;

// ---- recording ---------------------------------------------------------------------------------

// The recorder of the connection now (the folder and the cache are the program's "demos/"
// and "cache/"; tests point them elsewhere).
extern DemoRecorder replay_recorder;
// Each message as the network service receives it (network_receive_hook in the program).
void replay_record_receive(const uint8_t* data, size_t size);
// Once a frame: the recording player's view, the flush every second, and the file closed
// whole when the connection has ended.
void replay_record_frame();
// Closes the demo being written (shutdown).
void replay_record_close();
// A cached map as the server would have sent it: the cache file of that CRC in the folder,
// zlib-compressed again; empty when there is none.
std::vector<uint8_t> replay_cached_map(const char* cache_folder, uint32_t crc);

// ---- playback ----------------------------------------------------------------------------------

enum ReplayCamera : uint8_t {
    replay_camera_recorded = 0, // the recording player's own view (F1)
    replay_camera_overview = 1, // F2
    replay_camera_free = 2,     // F3, free flight
    replay_camera_follow = 3,   // F4, any player, stepped as in spectator mode
};
inline constexpr int replay_speed_count = 6;
inline constexpr float replay_speeds[replay_speed_count] = {0.25f, 0.5f, 1, 2, 4, 8};
inline constexpr double replay_seek_step_ms = 10000;

struct Replay {
    bool active = false;
    Demo demo;
    std::string path;
    size_t next = 0;          // the first entry not applied yet
    double time_ms = 0;       // where the demo stands
    int speed_index = 2;      // into replay_speeds (1x)
    bool paused = false;
    bool ended = false;       // the last sound record has been applied
    std::string stop_reason;  // why the playback stopped early ("" at a clean end)
    uint8_t camera = replay_camera_recorded;
    double clock_base = 0;    // window seconds the demo's time 0 stands for
    uint64_t seeks_from_start = 0; // backward seeks, each replayed from the first record
};
extern Replay replay;

// Opens a demo and applies its first map: true and active, or false with the reason (not a
// demo, a newer version, a file that cannot be read). Ends a connection first.
bool replay_start(const char* path, std::string* why);
// Moves the demo on by seconds of wall time at its speed (nothing while paused) and applies
// every record due; stops at the end or at the first damage.
void replay_frame(float seconds);
// Goes to a time: forward by applying the records between, backward by applying the records
// from the first one; nothing is drawn and no sound plays on the way.
void replay_seek(double time_ms);
// Speed one step up (+1) or down (-1) within replay_speeds.
void replay_speed_step(int direction);
void replay_pause(bool paused);
// The camera of a ReplayCamera; following starts at the first player that can be followed.
void replay_camera_set(uint8_t camera);
// Leaves the demo: the game state goes with it and the clocks are the window's again.
void replay_stop();
// The clock every game timer reads during playback: the demo's time on the window's scale.
double replay_clock();
// "m:ss" of a time in milliseconds.
std::string replay_time_text(double time_ms);
