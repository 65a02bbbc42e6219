// Demos in the client: the recorder fed by the network service, and the playback that hands a
// demo's records to the same dispatch as a live game at their recorded times.
#include "replay.h"

#include "camera.h"
#include "config.h"
#include "file.h"
#include "grenade.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "network_internal.h"
#include "particle.h"
#include "player.h"
#include "sound.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

DemoRecorder replay_recorder;
Replay replay;
ReplayScreens replay_screens = {};

namespace {

// The connection the demo being written belongs to.
uint32_t recording_serial = 0;
// The clock the network module read before the playback took it over.
double (*network_clock_before)() = nullptr;
// The time the clocks read while a record is applied: the record's own.
double clock_ms = 0;
// The largest map chunk the playback hands over at once (what servers send).
constexpr size_t playback_chunk = 65536;

bool recording() { return replay_recorder.started || replay_recorder.gathering; }

} // namespace

// ---- recording ---------------------------------------------------------------------------------

std::vector<uint8_t> replay_cached_map(const char* cache_folder, uint32_t crc)
{
    std::vector<uint8_t> stream;
    char path[512];
    snprintf(path, sizeof path, "%s%08X.vxl", cache_folder, crc);
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) > network_map_decompressed_max)
        return stream;
    FILE* file = fopen(path, "rb");
    if (!file)
        return stream;
    std::vector<uint8_t> vxl(size_t(info.st_size));
    size_t got = vxl.empty() ? 0 : fread(vxl.data(), 1, vxl.size(), file);
    fclose(file);
    if (got != vxl.size())
        return stream;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    check_allocation(compressor);
    stream.resize(libdeflate_zlib_compress_bound(compressor, vxl.size()));
    stream.resize(libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), stream.data(), stream.size()));
    libdeflate_free_compressor(compressor);
    return stream;
}

void replay_record_receive(const uint8_t* data, size_t size)
{
    if (replay.active || size == 0)
        return;
    if (recording() && network_connection_serial != recording_serial)
        demo_recorder_close(&replay_recorder);
    if (!recording()) {
        // A game is recorded from its first map on, when the setting asks for it then.
        if (data[0] != PACKET_MAP_START || !settings.record_demos)
            return;
        recording_serial = network_connection_serial;
        replay_recorder.cached_map = replay_cached_map;
        replay_recorder.cache_folder = network_cache_folder;
        replay_recorder.client_version = replay_screens.client_version;
        replay_recorder.server_address = std::string("brv://") + network_address;
        replay_recorder.server_name = replay_screens.server_name(network_address);
        // The folder is the run folder's; made here when it is missing.
        std::string folder = replay_recorder.folder;
        if (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        if (!folder.empty() && !file_make_folder(folder.c_str()))
            log_warn("demo folder %s cannot be made: %s", folder.c_str(), strerror(errno));
    }
    demo_recorder_message(&replay_recorder, network_clock(), data, size);
}

void replay_record_frame()
{
    if (!recording())
        return;
    if (!network_connected || network_connection_serial != recording_serial) {
        demo_recorder_close(&replay_recorder);
        return;
    }
    const PlayerRecord& p = player_table[local_player_id];
    DemoLocal view;
    view.pos = p.pos;
    view.orientation = p.orientation;
    view.camera = {camera_x, camera_y, camera_z};
    view.camera_yaw = camera_yaw;
    view.camera_pitch = camera_pitch;
    view.camera_mode = camera_mode;
    view.follow_id = uint8_t(camera_follow_id);
    view.tool = p.tool;
    view.buttons = p.buttons;
    view.move_bits = p.move_bits;
    view.weapon = p.weapon;
    view.menu = uint8_t(replay_screens.menu());
    double now = network_clock();
    demo_recorder_local(&replay_recorder, now, view);
    demo_recorder_tick(&replay_recorder, now);
}

void replay_record_close() { demo_recorder_close(&replay_recorder); }

// ---- playback ----------------------------------------------------------------------------------

double replay_clock() { return replay.clock_base + clock_ms / 1000.0; }

std::string replay_time_text(double time_ms)
{
    long seconds = time_ms > 0 ? long(time_ms / 1000.0) : 0;
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

// Everything a game leaves behind, before the first record is applied again.
static void game_reset()
{
    network_game_reset(); // as leaving a server: a fresh client's game state
    network_map_release();
    network_map_loading = false;
    network_map_failure[0] = 0;
    network_joined = false;
    camera_mode = camera_mode_overview;
}

static void apply_view(const DemoLocal& view)
{
    PlayerRecord& p = player_table[local_player_id];
    p.pos = view.pos;
    p.orientation = view.orientation;
    p.tool = view.tool;
    p.buttons = view.buttons;
    p.move_bits = view.move_bits;
    if (replay.camera != replay_camera_recorded)
        return;
    replay_screens.menu_set(view.menu <= 2 ? view.menu : 0);
    camera_mode = view.camera_mode;
    camera_x = view.camera.x, camera_y = view.camera.y, camera_z = view.camera.z;
    camera_yaw = view.camera_yaw;
    camera_pitch = view.camera_pitch;
    camera_follow_id = view.follow_id;
    camera_clamp_angles();
}

// One record through the game; false when the playback must stop there.
static bool apply(const DemoEntry& e)
{
    const uint8_t* bytes = replay.demo.data.data() + e.offset;
    if (e.kind == demo_kind_map) {
        // As a server sends it: the start with the size alone (the demo's own map, never the
        // cache's), then the chunks. The state message that follows finishes it.
        uint8_t start[5] = {PACKET_MAP_START, uint8_t(e.size), uint8_t(e.size >> 8), uint8_t(e.size >> 16),
                            uint8_t(e.size >> 24)};
        network_dispatch(start, sizeof start);
        std::vector<uint8_t> chunk;
        for (size_t at = 0; at < e.size; at += playback_chunk) {
            size_t n = std::min(playback_chunk, e.size - at);
            chunk.assign(1, PACKET_MAP_CHUNK);
            chunk.insert(chunk.end(), bytes + at, bytes + at + n);
            network_dispatch(chunk.data(), chunk.size());
        }
    } else if (e.kind == demo_kind_message) {
        // A copy of exactly the message, as a received packet is.
        std::vector<uint8_t> message(bytes, bytes + e.size);
        network_dispatch(message.data(), message.size());
    } else if (e.kind == demo_kind_local) {
        DemoLocal view;
        if (demo_local_decode(bytes, e.size, &view))
            apply_view(view);
    }
    if (network_map_failure[0]) {
        replay.stop_reason = network_map_failure;
        network_map_failure[0] = 0;
        return false;
    }
    return true;
}

// Applies every record up to a time, each at its own time on the clocks.
static void advance_to(double target_ms)
{
    const std::vector<DemoEntry>& entries = replay.demo.entries;
    while (!replay.ended && replay.next < entries.size() && entries[replay.next].time_ms <= target_ms) {
        const DemoEntry& e = entries[replay.next++];
        clock_ms = e.time_ms;
        if (!apply(e)) {
            replay.ended = true;
            log_error("demo %s stopped at %s: %s", replay.path.c_str(), replay_time_text(e.time_ms).c_str(),
                      replay.stop_reason.c_str());
        }
    }
    if (!replay.ended && replay.next >= entries.size() && target_ms >= replay.demo.length_ms) {
        replay.ended = true;
        replay.stop_reason = replay.demo.damage;
        if (!replay.stop_reason.empty())
            log_error("demo %s stopped at %s: %s", replay.path.c_str(),
                      replay_time_text(replay.demo.length_ms).c_str(), replay.stop_reason.c_str());
        else
            log_info("demo %s ended at %s", replay.path.c_str(), replay_time_text(replay.demo.length_ms).c_str());
    }
    replay.time_ms = std::min(target_ms, double(replay.demo.length_ms));
    if (replay.ended && replay.next > 0)
        replay.time_ms = std::max(replay.time_ms, double(entries[replay.next - 1].time_ms));
    clock_ms = replay.time_ms;
    network_apply_latest();
}

// The chosen camera holds over what the records' messages set.
static void camera_hold()
{
    // The recording player's menus belong to the recording player's view.
    if (replay.camera != replay_camera_recorded)
        replay_screens.menu_set(0);
    switch (replay.camera) {
    case replay_camera_overview:
        camera_mode = camera_mode_overview;
        break;
    case replay_camera_free:
        camera_mode = camera_mode_free;
        break;
    case replay_camera_follow:
        if (!player_can_follow(player_table[camera_follow_id & 255]))
            camera_follow_id = replay_screens.follow_step(camera_follow_id, 1);
        camera_mode = camera_mode_follow;
        break;
    default:
        break;
    }
}

void replay_camera_set(uint8_t camera)
{
    if (camera > replay_camera_follow)
        return;
    if (camera == replay_camera_free && replay.camera != replay_camera_free) {
        // Free flight starts where the camera is, a little above the ground.
        camera_y = std::max(camera_y, 10.0f);
    }
    replay.camera = camera;
    camera_hold();
    static const char* const names[] = {"the recording player's view", "overview", "free flight", "follow"};
    log_info("demo camera: %s", names[camera]);
}

bool replay_start(const char* path, std::string* why)
{
    Demo demo;
    if (!demo_load(path, &demo, why)) {
        log_error("demo %s cannot be played: %s", path, why->c_str());
        return false;
    }
    replay_stop();
    if (network_connected)
        network_disconnect();
    replay_record_close();
    replay = Replay{};
    replay.demo = std::move(demo);
    replay.path = path;
    replay.active = true;
    replay.clock_base = network_clock();
    network_clock_before = network_clock;
    network_clock = replay_clock;
    player_set_clock(replay_clock);
    const DemoHeader& h = replay.demo.header;
    log_info("playing demo %s: %s on %s (%s), map %s, recorded %s with %s, %s long, %zu records", path,
             h.format.c_str(), h.server_name.c_str(), h.server_address.c_str(), h.map_name.c_str(), h.date.c_str(),
             h.client_version.c_str(), replay_time_text(replay.demo.length_ms).c_str(), replay.demo.entries.size());
    game_reset();
    bool sound_was = sound_enabled;
    sound_enabled = false;
    advance_to(0);
    sound_enabled = sound_was;
    // A demo without the recording player's view (a server's) starts in free flight over
    // the middle of the map.
    if (!replay.demo.has_local) {
        camera_x = 256, camera_y = 50, camera_z = 256;
        camera_yaw = 0;
        camera_pitch = 2.0f;
        replay_camera_set(replay_camera_free);
    }
    return true;
}

void replay_frame(float seconds)
{
    if (!replay.active)
        return;
    double target = replay.time_ms;
    if (!replay.paused && !replay.ended && seconds > 0)
        target += double(seconds) * 1000.0 * replay_speeds[replay.speed_index];
    advance_to(target);
    camera_hold();
}

void replay_seek(double target_ms)
{
    if (!replay.active)
        return;
    target_ms = std::clamp(target_ms, 0.0, double(replay.demo.length_ms));
    bool sound_was = sound_enabled;
    sound_enabled = false;
    bool back = target_ms < replay.time_ms;
    if (back) {
        // Back: the game again from the first record, without drawing; the viewer's
        // camera keeps the player it follows.
        int followed = camera_follow_id;
        game_reset();
        camera_follow_id = followed;
        replay.next = 0;
        replay.ended = false;
        replay.stop_reason.clear();
        replay.seeks_from_start++;
    }
    advance_to(target_ms);
    // What the skipped time threw into the air is not shown at once.
    particle_init();
    tracer_init();
    sound_enabled = sound_was;
    camera_hold();
    log_info("demo at %s after a seek %s", replay_time_text(replay.time_ms).c_str(),
             back ? "back, replayed from the start" : "forward");
}

void replay_speed_step(int direction)
{
    replay.speed_index = std::clamp(replay.speed_index + (direction > 0 ? 1 : -1), 0, replay_speed_count - 1);
    log_info("demo speed %gx", double(replay_speeds[replay.speed_index]));
}

void replay_pause(bool paused)
{
    replay.paused = paused;
    log_info("demo %s at %s", paused ? "paused" : "goes on", replay_time_text(replay.time_ms).c_str());
}

void replay_stop()
{
    if (!replay.active)
        return;
    log_info("demo %s left at %s", replay.path.c_str(), replay_time_text(replay.time_ms).c_str());
    game_reset();
    replay = Replay{};
    clock_ms = 0;
    if (network_clock_before)
        network_clock = network_clock_before;
    player_set_clock(window_seconds);
}
