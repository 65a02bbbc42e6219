// The connection, the per-frame service and the dispatch of received messages.
#include "network.h"
#include "network_internal.h"

#include "camera.h"
#include "grenade.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "model.h"
#include "particle.h"
#include "player.h"
#include "tracer.h"
#include "sound.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

#include <enet/enet.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

_ENetHost* network_host = nullptr;
_ENetPeer* network_peer = nullptr;
bool network_connected = false;
bool network_joined = false;
uint8_t network_last_keys = 0, network_last_weapon_input = 0, network_last_tool = 255;
float network_last_position_time = 0, network_last_orientation_time = 0;

GameState gamestate;
float damage_time = 0;
Vec3 damage_source = {0, 0, 0};
float death_time = 0;
uint8_t respawn_seconds = 0;

double (*network_clock)() = window_seconds;
uint64_t network_messages_received = 0;
void (*network_receive_hook)(const uint8_t* data, size_t size) = nullptr;
uint32_t network_connection_serial = 0;
char network_address[96] = "";

static void send_to_peer(uint8_t id, const uint8_t* body, size_t length);
void (*network_send_hook)(uint8_t id, const uint8_t* body, size_t length) = send_to_peer;

namespace {

constexpr uint32_t connect_wait_ms = 2500;
constexpr float probation_seconds = 1.0f;
// A server that has not said a word by the end of the probation second is given this long
// in all: a refusal (a disconnect) or the first message decides, not the machine's speed.
constexpr float probation_silent_seconds = 15.0f;
constexpr uint32_t disconnect_wait_ms = 3000;
constexpr int default_port = 32887;
constexpr uint32_t red = 0x0000FF, white = 0xFFFFFF, black = 0x000000;

// The connection being set up: idle, waiting for the answer to a connect request, or in the
// probation after it. Advanced by network_update once per frame.
enum class ConnectPhase { idle, waiting, probation };
ConnectPhase connect_phase = ConnectPhase::idle;
constexpr uint32_t connect_versions[] = {protocol_version_3, protocol_version_4};
struct ConnectTarget {
    char host[64] = {};
    int port = 0;
    int attempt = 0;            // index into connect_versions
    float phase_start = 0;      // network clock when the wait or the probation began
    uint64_t messages_before = 0, states_before = 0;
    void (*done)(bool connected) = nullptr;
};
ConnectTarget connect_target;
uint64_t network_states_received = 0; // PacketStateData messages applied

} // namespace

// ---- state only the newest message needs ------------------------------------------------

// The fog colour takes effect at once; the fog texture is redrawn in it once per serviced
// frame, however many fog messages arrived (each redraw costs about a millisecond).
static bool fog_stale = false;
void network_fog(uint8_t red, uint8_t green, uint8_t blue)
{
    fog_color[0] = red / 255.0f;
    fog_color[1] = green / 255.0f;
    fog_color[2] = blue / 255.0f;
    fog_stale = true;
}
// The team-coloured models are baked again in the new team colours, once per serviced frame.
static bool models_stale = false;
void network_models_rebuild() { models_stale = true; }

uint64_t network_fog_redraws = 0, network_model_rebuilds = 0;
bool network_ended_over_map = false;

// What only the newest state needs, done once after a frame's messages.
void network_apply_latest()
{
    if (fog_stale) {
        fog_stale = false;
        network_fog_redraws++;
        if (texture_fog.pixels) {
            texture_gradient_fog(texture_fog.pixels);
            texture_create_buffer(&texture_fog, texture_fog.width, texture_fog.height, texture_fog.pixels);
        }
    }
    if (models_stale) {
        models_stale = false;
        network_model_rebuilds++;
        kv6_rebuild_all();
    }
}

// ---- helpers ---------------------------------------------------------------------------

void network_camera(int mode, int follow_id, const Vec3* pos, float yaw, float pitch)
{
    camera_mode = uint8_t(mode);
    if (mode == camera_mode_follow)
        camera_follow_id = follow_id;
    if (pos) {
        camera_x = pos->x;
        camera_y = pos->y;
        camera_z = pos->z;
    }
    if (mode == camera_mode_first_person || mode == camera_mode_free) {
        camera_yaw = yaw;
        camera_pitch = pitch;
    }
}

// Now on the window clock, in single precision as every timer field is stored.
static float network_now() { return float(network_clock()); }

static uint32_t color_word(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

static const TeamState* team_of(uint8_t team)
{
    return team == 0 ? &gamestate.team_1 : team == 1 ? &gamestate.team_2 : nullptr;
}

static uint32_t team_color(uint8_t team)
{
    const TeamState* t = team_of(team);
    return t ? color_word(t->red, t->green, t->blue) : black;
}

static const char* team_name(uint8_t team)
{
    const TeamState* t = team_of(team);
    return t ? t->name : "Spectator";
}

static int magazine_size(uint8_t weapon) { return weapon_info(weapon).magazine; }

// Names are cut to the record's field.
static void copy_name(PlayerRecord& p, const char* name)
{
    size_t length = strnlen(name, sizeof p.name - 1);
    memcpy(p.name, name, length);
    p.name[length] = 0;
}

static void local_counters_reset()
{
    local_health = 100;
    local_blocks = 50;
    local_grenades = 3;
    weapon_reset();
}

// Decodes a body into a record; false (the message is left unapplied) when it is short.
template <typename Record>
static bool decode(const uint8_t* body, size_t size, Record* out, const char* name)
{
    if (packet_decode(body, size, out))
        return true;
    log_warn("%s of %zu bytes is too short; ignored", name, size);
    return false;
}

// ---- readers ---------------------------------------------------------------------------

static void read_PacketPositionData(const uint8_t* body, size_t size)
{
    PacketPositionData m;
    if (decode(body, size, &m, "PositionData"))
        player_table[local_player_id].pos = frame_position_from_wire(m.pos);
}

static void read_PacketOrientationData(const uint8_t* body, size_t size)
{
    PacketOrientationData m;
    if (decode(body, size, &m, "OrientationData"))
        player_table[local_player_id].orientation = frame_direction_from_wire(m.orientation);
}

static void read_PacketWorldUpdate(const uint8_t* body, size_t size)
{
    static PacketWorldUpdate m; // 7 KiB: kept off the stack
    if (!packet_decode(body, size, &m))
        return;
    for (int i = 0; i < m.count; i++) {
        const WorldUpdateEntry& e = m.entries[i];
        PlayerRecord& p = player_table[e.player_id];
        if (!p.connected || !p.alive || e.player_id == local_player_id)
            continue;
        Vec3 pos = frame_position_from_wire(e.pos);
        float dx = pos.x - p.pos.x, dy = pos.y - p.pos.y, dz = pos.z - p.pos.z;
        if (dx * dx + dy * dy + dz * dz > 0.010000001f)
            p.pos = pos;
        p.orientation = frame_direction_from_wire(e.orientation);
    }
}

static void read_PacketInputData(const uint8_t* body, size_t size)
{
    PacketInputData m;
    if (!decode(body, size, &m, "InputData"))
        return;
    PlayerRecord& p = player_table[m.player_id];
    if (m.player_id != local_player_id)
        p.move_bits = m.keys;
    p.jump_request = (m.keys & move_bit_jump) ? 1 : 0;
}

static void read_PacketWeaponInput(const uint8_t* body, size_t size)
{
    PacketWeaponInput m;
    if (!decode(body, size, &m, "WeaponInput") || m.player_id == local_player_id)
        return;
    PlayerRecord& p = player_table[m.player_id];
    p.buttons = uint8_t((p.buttons & ~button_bits_all) | (m.input & button_bits_all));
    float now = network_now();
    if (m.input & button_bit_primary)
        p.primary_time = now;
    if (m.input & button_bit_secondary)
        p.secondary_time = now;
}

static void read_PacketSetHP(const uint8_t* body, size_t size)
{
    PacketSetHP m;
    if (!decode(body, size, &m, "SetHP"))
        return;
    local_health = m.health;
    if (m.type == 1) {
        damage_time = network_now();
        sound_create(nullptr, true, &sound_hitplayer, 0, 0, 0);
    }
    damage_source = frame_position_from_wire(m.source);
}

static void read_PacketGrenade(const uint8_t* body, size_t size)
{
    PacketGrenade m;
    if (decode(body, size, &m, "Grenade"))
        grenade_add(m.player_id, m.fuse, frame_position_from_wire(m.pos),
                    frame_direction_from_wire(m.velocity));
}

static void read_PacketSetTool(const uint8_t* body, size_t size)
{
    PacketSetTool m;
    if (decode(body, size, &m, "SetTool") && m.tool <= tool_kind_grenade)
        player_table[m.player_id].tool = m.tool;
}

static void read_PacketSetColor(const uint8_t* body, size_t size)
{
    PacketSetColor m;
    if (!decode(body, size, &m, "SetColor"))
        return;
    uint8_t* c = player_table[m.player_id].block_color;
    c[0] = m.red, c[1] = m.green, c[2] = m.blue;
}

// Joins seen before the team names are known (during a map transfer, or before the first
// state) are announced when the state arrives, each with the name it came with.
static bool join_pending[256];
static char join_pending_name[256][packet_name_capacity];

static void announce_line(const char* name, uint8_t team)
{
    char line[256];
    snprintf(line, sizeof line, "%.*s joined the %s team", int(packet_name_capacity), name, team_name(team));
    chat_add(0, red, line);
}

static void announce_join(uint8_t id, const char* name, uint8_t team)
{
    if (player_table[id].connected)
        return;
    const TeamState* t = team_of(team);
    if (network_map_loading || (t && !t->name[0])) {
        join_pending[id] = true;
        snprintf(join_pending_name[id], sizeof join_pending_name[id], "%s", name);
        return;
    }
    announce_line(name, team);
}

// The joins held back, for the players still there, in slot order.
static void announce_pending_joins()
{
    for (int id = 0; id < 256; id++) {
        if (join_pending[id] && player_table[id].connected)
            announce_line(join_pending_name[id], player_table[id].team);
        join_pending[id] = false;
    }
}

static void read_PacketExistingPlayer(const uint8_t* body, size_t size)
{
    PacketExistingPlayer m;
    if (!decode(body, size, &m, "ExistingPlayer"))
        return;
    announce_join(m.player_id, m.name, m.team);
    PlayerRecord& p = player_table[m.player_id];
    player_reset(p);
    p.connected = 1;
    p.alive = 1;
    p.team = m.team;
    p.weapon = m.weapon;
    p.tool = m.tool;
    p.score = int32_t(m.kills);
    p.block_color[0] = m.red, p.block_color[1] = m.green, p.block_color[2] = m.blue;
    p.magazine_rounds = magazine_size(m.weapon);
    copy_name(p, m.name);
}

static void read_PacketShortPlayerData(const uint8_t*, size_t)
{
    log_warn("Unexpected ShortPlayerDataPacket");
}

static void read_PacketMoveObject(const uint8_t* body, size_t size)
{
    PacketMoveObject m;
    if (!decode(body, size, &m, "MoveObject"))
        return;
    if (gamestate.gamemode == 0) {
        CtfState& ctf = gamestate.gamemode_ctf;
        switch (m.object_id) {
        case 0:
            ctf.intel_flags &= ~1;
            ctf.team_1_intel.pos = m.pos;
            break;
        case 1:
            ctf.intel_flags &= ~2;
            ctf.team_2_intel.pos = m.pos;
            break;
        case 2: ctf.team_1_base = m.pos; break;
        case 3: ctf.team_2_base = m.pos; break;
        default: break;
        }
    } else if (gamestate.gamemode == 1) {
        TcState& tc = gamestate.gamemode_tc;
        if (m.object_id < tc.territory_count && m.object_id < territory_max) {
            tc.territories[m.object_id].pos = m.pos;
            tc.territories[m.object_id].team = m.team;
        }
    }
}

static void read_PacketCreatePlayer(const uint8_t* body, size_t size)
{
    PacketCreatePlayer m;
    if (!decode(body, size, &m, "CreatePlayer"))
        return;
    announce_join(m.player_id, m.name, m.team);
    PlayerRecord& p = player_table[m.player_id];
    player_reset(p);
    p.connected = 1;
    p.alive = 1;
    p.tool = tool_kind_gun;
    p.team = m.team;
    p.weapon = m.weapon;
    p.pos = frame_position_from_wire(m.pos);
    copy_name(p, m.name);
    p.orientation = p.orientation_smooth = m.team == 0 ? Vec3{1, 0, 0} : Vec3{-1, 0, 0};
    p.block_color[0] = p.block_color[1] = p.block_color[2] = 111;
    p.magazine_rounds = magazine_size(m.weapon);
    if (m.player_id != local_player_id)
        return;
    if (m.team == team_spectator)
        network_camera(camera_mode_free, -1, &p.pos, 4.71225f, 1.57075f);
    else
        network_camera(camera_mode_first_person, -1, nullptr, m.team == 0 ? 1.57075f : 4.71225f, 1.57075f);
    network_joined = true;
    local_counters_reset();
    log_info("joined the game as player %u", unsigned(m.player_id));
}

// Eight debris particles of a destroyed block's colour at its centre.
static void block_debris(int x, int y, int z, int32_t color)
{
    particle_create(uint32_t(color), x + 0.5f, y + 0.5f, z + 0.5f, 2.5f, 1.0f, 8, 0.1f, 0.25f);
}

// Clears a cell and runs the collapse test there; the colour it had, -1 when it was air.
// Cells outside the map are left alone.
static int32_t clear_cell(int x, int y, int z)
{
    if (!map_inside(x, y, z))
        return -1;
    int32_t color = map_cell_get(x, y, z);
    map_cell_set(x, y, z, -1);
    map_update_physics(x, y, z);
    return color;
}

static void read_PacketBlockAction(const uint8_t* body, size_t size)
{
    PacketBlockAction m;
    if (!decode(body, size, &m, "BlockAction"))
        return;
    // The cells of an action that lie inside the map change and the rest are ignored: a
    // grenade above the top layer still clears the part of its cube inside. A block further
    // than one cell outside has nothing of the map in reach.
    const Vec3i& w = m.block;
    if (w.x < -1 || w.x > map_size_x || w.y < -1 || w.y > map_size_z || w.z < -1 || w.z > map_size_y) {
        log_warn("BlockAction outside the map ignored");
        return;
    }
    Vec3i b = frame_block_from_wire(w);
    const uint8_t* c = player_table[m.player_id].block_color;
    int cleared = 0;
    switch (m.action) {
    case 0: {
        map_cell_set(b.x, b.y, b.z, int32_t(color_word(c[0], c[1], c[2])));
        Vec3 centre = {b.x + 0.5f, b.y + 0.5f, b.z + 0.5f};
        sound_create(nullptr, false, &sound_build, centre.x, centre.y, centre.z);
        return;
    }
    case 1:
        if (b.y > 0) {
            int32_t color = clear_cell(b.x, b.y, b.z);
            cleared += color != -1;
            if (color != -1)
                block_debris(b.x, b.y, b.z, color);
        }
        break;
    case 2:
        for (int y = b.y - 1; y <= b.y + 1; y++) {
            if (y <= 1)
                continue;
            int32_t color = clear_cell(b.x, y, b.z);
            cleared += color != -1;
            if (y == b.y && color != -1)
                block_debris(b.x, y, b.z, color);
        }
        break;
    case 3:
        for (int y = b.y - 1; y <= b.y + 1; y++)
            for (int z = b.z - 1; z <= b.z + 1; z++)
                for (int x = b.x - 1; x <= b.x + 1; x++)
                    if (y > 1)
                        cleared += clear_cell(x, y, z) != -1;
        break;
    default:
        return;
    }
    // One line per destroying action: what the map lost, in wire coordinates.
    log_info("block action %u at %d %d %d: %d blocks cleared", unsigned(m.action), m.block.x, m.block.y,
             m.block.z, cleared);
}

static void read_PacketBlockLine(const uint8_t* body, size_t size)
{
    PacketBlockLine m;
    if (!decode(body, size, &m, "BlockLine"))
        return;
    const uint8_t* c = player_table[m.player_id].block_color;
    int32_t color = int32_t(color_word(c[0], c[1], c[2]));
    Vec3i s = m.start, e = m.end;
    // The line routine stops where the line leaves the map: a line dragged off the edge
    // builds up to it. Its cells outside the map (a start outside) are ignored.
    int32_t points[64][3];
    int count = 1;
    if (s.x == e.x && s.y == e.y && s.z == e.z) {
        points[0][0] = s.x, points[0][1] = s.y, points[0][2] = s.z;
    } else {
        count = map_voxel_line(s.x, s.y, s.z, e.x, e.y, e.z, points);
    }
    for (int i = count - 1; i >= 0; i--) {
        // A start far outside the map comes back as it was sent: flipped without overflow.
        Vec3i q = frame_block_from_wire({points[i][0], points[i][1], points[i][2]});
        if (map_inside(q.x, q.y, q.z))
            map_cell_set(q.x, q.y, q.z, color);
    }
    Vec3 centre = {(float(s.x) + float(e.x) + 1) / 2, (126 - float(s.z) - float(e.z) + 1) / 2,
                   (float(s.y) + float(e.y) + 1) / 2};
    sound_create(nullptr, false, &sound_build, centre.x, centre.y, centre.z);
}

static void read_PacketStateData(const uint8_t* body, size_t size)
{
    static PacketStateData m;
    if (!decode(body, size, &m, "StateData")) {
        network_map_release();
        return;
    }
    memcpy(gamestate.team_1.name, m.team_1_name, sizeof gamestate.team_1.name);
    memcpy(gamestate.team_2.name, m.team_2_name, sizeof gamestate.team_2.name);
    gamestate.team_1.name[10] = gamestate.team_2.name[10] = 0;
    gamestate.team_1.red = m.team_1_red, gamestate.team_1.green = m.team_1_green, gamestate.team_1.blue = m.team_1_blue;
    gamestate.team_2.red = m.team_2_red, gamestate.team_2.green = m.team_2_green, gamestate.team_2.blue = m.team_2_blue;
    gamestate.gamemode = m.gamemode;
    if (m.gamemode == 0 && m.mode_state_complete)
        gamestate.gamemode_ctf = m.ctf;
    else if (m.gamemode == 1 && m.mode_state_complete)
        gamestate.gamemode_tc = m.tc;
    else if (m.gamemode > 1)
        log_error("Unknown gamemode!");
    else
        log_warn("StateData: the game mode's record is cut short; not applied");
    if (gamestate.gamemode_tc.territory_count > territory_max)
        gamestate.gamemode_tc.territory_count = territory_max;

    sound_create(nullptr, true, &sound_intro, 0, 0, 0);
    network_fog(m.fog_red, m.fog_green, m.fog_blue);
    local_player_id = m.player_id;
    local_counters_reset();
    network_camera(camera_mode_overview, -1, nullptr, 0, 0);
    selection_menu = 1;
    network_map_loading = false;
    uint8_t* c = player_table[local_player_id].block_color;
    c[0] = c[1] = c[2] = 111;
    network_map_finish();
    network_models_rebuild();
    announce_pending_joins();
    network_states_received++;
}

static void read_PacketKillAction(const uint8_t* body, size_t size)
{
    PacketKillAction m;
    if (!decode(body, size, &m, "KillAction") || m.kill_type > 6)
        return;
    PlayerRecord& victim = player_table[m.victim_id];
    PlayerRecord& killer = player_table[m.killer_id];
    if (m.victim_id == local_player_id) {
        network_camera(camera_mode_follow, m.victim_id, nullptr, 0, 0);
        death_time = network_now();
        respawn_seconds = m.respawn_seconds;
        countdown_beep = 255;
        sound_create(nullptr, true, &sound_death, 0, 0, 0);
        if (m.killer_id != m.victim_id) {
            damage_time = death_time;
            damage_source = killer.pos;
        }
    }
    victim.alive = 0;
    victim.move_bits = 0;
    victim.buttons = 0;
    if (m.killer_id != m.victim_id)
        killer.score++;
    char line[256];
    switch (m.kill_type) {
    case 0: snprintf(line, sizeof line, "%s killed %s (%s)", killer.name, victim.name, weapon_info(killer.weapon).name); break;
    case 1: snprintf(line, sizeof line, "%s killed %s (Headshot)", killer.name, victim.name); break;
    case 2: snprintf(line, sizeof line, "%s killed %s (Spade)", killer.name, victim.name); break;
    case 3: snprintf(line, sizeof line, "%s killed %s (Grenade)", killer.name, victim.name); break;
    case 4: snprintf(line, sizeof line, "%s fell to far", victim.name); break;
    case 5: snprintf(line, sizeof line, "%s changed teams", victim.name); break;
    default: snprintf(line, sizeof line, "%s changed weapons", victim.name); break;
    }
    if (m.killer_id == local_player_id || m.victim_id == local_player_id)
        chat_add(1, red, line);
    else if (killer.team == 0 || killer.team == 1)
        chat_add(1, team_color(killer.team), line);
}

static void read_PacketChatMessage(const uint8_t* body, size_t size)
{
    PacketChatMessage m;
    if (!decode(body, size, &m, "ChatMessage"))
        return;
    char line[256];
    if (m.chat_type == 2) {
        snprintf(line, sizeof line, "%s", m.text);
        chat_add(0, red, line);
        return;
    }
    const PlayerRecord& sender = player_table[m.player_id];
    if (sender.connected && (sender.team == 0 || sender.team == 1))
        snprintf(line, sizeof line, "%s (%s): %s", sender.name, team_name(sender.team), m.text);
    else if (sender.connected && sender.team == team_spectator)
        snprintf(line, sizeof line, "%s (Spectator): %s", sender.name, m.text);
    else
        snprintf(line, sizeof line, ": %s", m.text);
    uint32_t color = white;
    if (m.chat_type == 1)
        color = team_color(sender.connected ? sender.team : player_table[local_player_id].team);
    chat_add(0, color, line);
}

static void read_PacketPlayerLeft(const uint8_t* body, size_t size)
{
    PacketPlayerLeft m;
    if (!decode(body, size, &m, "PlayerLeft"))
        return;
    PlayerRecord& p = player_table[m.player_id];
    p.connected = 0;
    p.alive = 0;
    char line[256];
    snprintf(line, sizeof line, "%s disconnected", p.name);
    chat_add(0, red, line);
}

static void team_wins_notice(uint8_t team)
{
    char line[256];
    snprintf(line, sizeof line, "%s Team Wins!", team_name(team));
    hud_notice(line, 5);
}

static void read_PacketTerritoryCapture(const uint8_t* body, size_t size)
{
    PacketTerritoryCapture m;
    if (!decode(body, size, &m, "TerritoryCapture") || gamestate.gamemode != 1)
        return;
    TcState& tc = gamestate.gamemode_tc;
    if (m.territory >= tc.territory_count || m.territory >= territory_max)
        return;
    Territory& t = tc.territories[m.territory];
    t.team = m.team;
    sound_create(nullptr, true, m.winning ? &sound_horn : &sound_pickup, 0, 0, 0);
    const char* name = m.team == 1 ? gamestate.team_2.name : gamestate.team_1.name;
    // The sector letter and digit of a wire position, kept in range for any position.
    auto sector = [](float v, int last) {
        float s = v / 64;
        return s >= 0 && s < float(last) ? int(s) : (s >= float(last) ? last : 0); // NaN: 0
    };
    char letter = char('A' + sector(t.pos.x, 25));
    char digit = char('0' + sector(t.pos.y, 9));
    char line[256];
    snprintf(line, sizeof line, "%s have captured %c%c", name, letter, digit);
    chat_add(0, red, line);
    if (m.winning)
        team_wins_notice(m.team == 1 ? 1 : 0);
}

static void read_PacketProgressBar(const uint8_t* body, size_t size)
{
    PacketProgressBar m;
    if (!decode(body, size, &m, "ProgressBar") || gamestate.gamemode != 1)
        return;
    if (m.territory >= gamestate.gamemode_tc.territory_count)
        return;
    ProgressBar& bar = gamestate.progressbar;
    float progress = m.progress;
    bar.progress = progress > 1 ? 1 : progress >= 0 ? progress : 0; // NaN becomes 0
    bar.rate = float(m.rate);
    bar.team = m.team;
    bar.territory = m.territory;
    bar.update = network_now();
}

static void read_PacketIntelCapture(const uint8_t* body, size_t size)
{
    PacketIntelCapture m;
    if (!decode(body, size, &m, "IntelCapture") || gamestate.gamemode != 0)
        return;
    PlayerRecord& p = player_table[m.player_id];
    char line[256];
    if (p.team == 0) {
        gamestate.gamemode_ctf.team_1_score++;
        snprintf(line, sizeof line, "%s has captured the %s Intel", p.name, gamestate.team_2.name);
    } else if (p.team == 1) {
        gamestate.gamemode_ctf.team_2_score++;
        snprintf(line, sizeof line, "%s has captured the %s Intel", p.name, gamestate.team_1.name);
    } else {
        return;
    }
    sound_create(nullptr, true, m.winning ? &sound_horn : &sound_pickup, 0, 0, 0);
    p.score += 10;
    chat_add(0, red, line);
    if (m.winning)
        team_wins_notice(p.team);
}

static void read_PacketIntelPickup(const uint8_t* body, size_t size)
{
    PacketIntelPickup m;
    if (!decode(body, size, &m, "IntelPickup") || gamestate.gamemode != 0)
        return;
    PlayerRecord& p = player_table[m.player_id];
    CtfState& ctf = gamestate.gamemode_ctf;
    char line[256];
    if (p.team == 0) {
        ctf.intel_flags |= 2;
        ctf.team_2_intel.carrier = m.player_id;
        snprintf(line, sizeof line, "%s has the %s Intel", p.name, gamestate.team_2.name);
    } else if (p.team == 1) {
        ctf.intel_flags |= 1;
        ctf.team_1_intel.carrier = m.player_id;
        snprintf(line, sizeof line, "%s has the %s Intel", p.name, gamestate.team_1.name);
    } else {
        return;
    }
    chat_add(0, red, line);
    sound_create(nullptr, true, &sound_pickup, 0, 0, 0);
}

static void read_PacketIntelDrop(const uint8_t* body, size_t size)
{
    PacketIntelDrop m;
    if (!decode(body, size, &m, "IntelDrop") || gamestate.gamemode != 0)
        return;
    PlayerRecord& p = player_table[m.player_id];
    CtfState& ctf = gamestate.gamemode_ctf;
    char line[256];
    if (p.team == 0) {
        ctf.intel_flags &= ~2;
        ctf.team_2_intel.pos = m.pos;
        snprintf(line, sizeof line, "%s has dropped the %s Intel", p.name, gamestate.team_2.name);
    } else if (p.team == 1) {
        ctf.intel_flags &= ~1;
        ctf.team_1_intel.pos = m.pos;
        snprintf(line, sizeof line, "%s has dropped the %s Intel", p.name, gamestate.team_1.name);
    } else {
        return;
    }
    chat_add(0, red, line);
}

static void read_PacketRestock(const uint8_t*, size_t)
{
    local_counters_reset();
    sound_create(nullptr, true, &sound_switch, 0, 0, 0);
}

static void read_PacketFogColor(const uint8_t* body, size_t size)
{
    PacketFogColor m;
    if (decode(body, size, &m, "FogColor"))
        network_fog(m.red, m.green, m.blue);
}

static void read_PacketWeaponReload(const uint8_t* body, size_t size)
{
    PacketWeaponReload m;
    if (!decode(body, size, &m, "WeaponReload"))
        return;
    if (m.player_id == local_player_id) {
        weapon_counts_set(m.magazine, m.reserve);
        return;
    }
    PlayerRecord& p = player_table[m.player_id];
    sound_create(nullptr, false, weapon_reload_sound(p.weapon), p.pos.x, p.pos.y, p.pos.z)->attached_player = m.player_id;
    p.magazine_rounds = m.magazine;
}

static void read_PacketChangeWeapon(const uint8_t* body, size_t size)
{
    PacketChangeWeapon m;
    if (!decode(body, size, &m, "ChangeWeapon"))
        return;
    if (m.player_id == local_player_id)
        log_warn("Unexpected ChangeWeaponPacket");
    else
        player_table[m.player_id].weapon = m.weapon;
}

static void read_PacketHandshakeInit(const uint8_t* body, size_t size)
{
    // The payload goes back unchanged, whatever its length (a received message is at most
    // network_message_max, and so is the answer).
    if (network_connected)
        network_send(PACKET_HANDSHAKE_RETURN, body, size);
}

static void read_PacketVersionGet(const uint8_t*, size_t)
{
    if (!network_connected)
        return;
    uint8_t body[packet_body_max];
    size_t size = packet_encode_version_send(body);
    network_send(PACKET_VERSION_SEND, body, size);
}

using Reader = void (*)(const uint8_t* body, size_t size);
static constexpr std::array<Reader, packet_id_count> dispatch_table = {
    read_PacketPositionData,    // 0
    read_PacketOrientationData, // 1
    read_PacketWorldUpdate,     // 2
    read_PacketInputData,       // 3
    read_PacketWeaponInput,     // 4
    read_PacketSetHP,           // 5
    read_PacketGrenade,         // 6
    read_PacketSetTool,         // 7
    read_PacketSetColor,        // 8
    read_PacketExistingPlayer,  // 9
    read_PacketShortPlayerData, // 10
    read_PacketMoveObject,      // 11
    read_PacketCreatePlayer,    // 12
    read_PacketBlockAction,     // 13
    read_PacketBlockLine,       // 14
    read_PacketStateData,       // 15
    read_PacketKillAction,      // 16
    read_PacketChatMessage,     // 17
    read_PacketMapStart,        // 18
    read_PacketMapChunk,        // 19
    read_PacketPlayerLeft,      // 20
    read_PacketTerritoryCapture, // 21
    read_PacketProgressBar,     // 22
    read_PacketIntelCapture,    // 23
    read_PacketIntelPickup,     // 24
    read_PacketIntelDrop,       // 25
    read_PacketRestock,         // 26
    read_PacketFogColor,        // 27
    read_PacketWeaponReload,    // 28
    nullptr,                    // 29 PacketChangeTeam: never from a server
    read_PacketChangeWeapon,    // 30
    read_PacketHandshakeInit,   // 31
    nullptr,                    // 32 PacketHandshakeReturn: never from a server
    read_PacketVersionGet,      // 33
    nullptr,                    // 34 PacketVersionSend: never from a server
};

void network_dispatch(const uint8_t* data, size_t size)
{
    if (size == 0) {
        log_error("Invalid packet id %i, length: %i", -1, 0);
        return;
    }
    // The map's arrays, before the first message that could touch them, when start-up has
    // not made them yet.
    if (!map_colors)
        map_init();
    uint8_t id = data[0];
    if (id < dispatch_table.size() && dispatch_table[id]) {
        log_debug("packet id %i", int(id));
        dispatch_table[id](data + 1, size - 1);
    } else {
        log_error("Invalid packet id %i, length: %i", int(id), int(size - 1));
    }
}

// ---- connection ------------------------------------------------------------------------

// Replaces the client's host (and so its socket) by a new one; the peer goes with the old.
static bool open_host()
{
    if (network_host)
        enet_host_destroy(network_host);
    network_peer = nullptr;
    network_host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!network_host) {
        log_error("ENet could not create the client host");
        return false;
    }
    enet_host_compress_with_range_coder(network_host);
    // A message past this bound is refused at its first fragment, before ENet allocates
    // and reassembles it; the download's own caps come later.
    network_host->maximumPacketSize = network_message_max;
    return true;
}

bool network_init()
{
    if (enet_initialize() != 0) {
        log_error("ENet failed to initialise");
        return false;
    }
    return open_host();
}

const char* network_reason_text(uint32_t reason)
{
    switch (reason) {
    case 1: return "Banned";
    case 2: return "Connection limit";
    case 3: return "Wrong protocol";
    case 4: return "Server full";
    case 10: return "Kicked";
    default: return "Unknown";
    }
}

static void send_to_peer(uint8_t id, const uint8_t* body, size_t length)
{
    if (!network_peer)
        return;
    // The id, then the body, written straight into the packet: a body of any length fits.
    ENetPacket* packet = enet_packet_create(nullptr, length + 1, ENET_PACKET_FLAG_RELIABLE);
    check_allocation(packet);
    packet->data[0] = id;
    if (length)
        memcpy(packet->data + 1, body, length);
    if (enet_peer_send(network_peer, 0, packet) < 0)
        enet_packet_destroy(packet);
}

void network_send(uint8_t id, const void* body, size_t length)
{
    if (!network_connected)
        return;
    if (length >= network_message_max) {
        log_error("message %u of %zu bytes is larger than any message; not sent", unsigned(id), length);
        return;
    }
    network_send_hook(id, static_cast<const uint8_t*>(body), length);
}

void network_send_color()
{
    const PlayerRecord& p = player_table[local_player_id];
    PacketSetColor m{local_player_id, p.block_color[2], p.block_color[1], p.block_color[0]};
    uint8_t body[packet_body_max];
    network_send(PACKET_SET_COLOR, body, packet_encode(m, body));
}

int network_ping()
{
    return network_connected && network_peer ? int(network_peer->roundTripTime) : 0;
}

template <typename Record>
static void send_record(uint8_t id, const Record& record)
{
    uint8_t body[packet_body_max];
    network_send(id, body, packet_encode(record, body));
}

// Reports of the local player, when joined and not a spectator.
static void report_local_player()
{
    PlayerRecord& p = player_table[local_player_id];
    if (p.move_bits != network_last_keys) {
        send_record(PACKET_INPUT_DATA, PacketInputData{local_player_id, p.move_bits});
        network_last_keys = p.move_bits;
    }
    if (p.buttons != network_last_weapon_input) {
        send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{local_player_id, uint8_t(p.buttons & button_bits_all)});
        network_last_weapon_input = p.buttons;
    }
    if (p.tool != network_last_tool) {
        send_record(PACKET_SET_TOOL, PacketSetTool{local_player_id, p.tool});
        network_last_tool = p.tool;
    }
    float now = network_now();
    if (now - network_last_position_time > 1.0f) {
        network_last_position_time = now;
        send_record(PACKET_POSITION_DATA, PacketPositionData{frame_position_to_wire(p.pos)});
    }
    if (now - network_last_orientation_time > 0.05f) {
        network_last_orientation_time = now;
        send_record(PACKET_ORIENTATION_DATA, PacketOrientationData{frame_direction_to_wire(p.orientation)});
    }
}

static void connect_wait_step();
static void connect_attempt_failed();
static bool connect_probation_over();
static void connect_finish(bool connected);

bool network_update()
{
    if (connect_phase == ConnectPhase::waiting) {
        connect_wait_step();
        return true;
    }
    if (!network_connected)
        return true;
    // A flood of messages is spread over frames: past the budget the rest stay queued in
    // the host, in order, for the next call.
    const auto start = std::chrono::steady_clock::now();
    int handled = 0;
    ENetEvent event;
    while (network_host && handled < network_update_max_messages &&
           std::chrono::steady_clock::now() - start < network_update_budget &&
           enet_host_service(network_host, &event, 0) > 0) {
        handled++;
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            // Not connected any more before the screen changes: the server list's entry
            // would otherwise try a graceful disconnect of a peer that is gone.
            network_connected = false;
            network_joined = false;
            event.peer->data = nullptr;
            const char* reason = network_reason_text(event.data);
            // A refusal during the probation ends that attempt only: the screen stays.
            bool probation = connect_phase == ConnectPhase::probation;
            if (!probation)
                hud_change(&hud_serverlist);
            hud_notice(reason, 10);
            log_error("server disconnected! reason: %s", reason);
            network_map_release();
            network_map_loading = false;
            if (probation)
                connect_attempt_failed();
            return false;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            network_messages_received++;
            if (network_receive_hook)
                network_receive_hook(event.packet->data, event.packet->dataLength);
            network_dispatch(event.packet->data, event.packet->dataLength);
            enet_packet_destroy(event.packet);
        }
        if (!network_connected)
            break;
    }
    network_apply_latest();
    if (network_map_failure[0]) {
        // A map that cannot be played ends the connection; the reason stays on the browser.
        network_ended_over_map = true;
        char reason[sizeof network_map_failure];
        memcpy(reason, network_map_failure, sizeof reason);
        network_map_failure[0] = 0;
        void (*done)(bool) = connect_phase == ConnectPhase::probation ? connect_target.done : nullptr;
        network_disconnect(); // gives up the attempt under way too
        network_map_loading = false;
        hud_change(&hud_serverlist);
        hud_notice(reason, 10);
        if (done)
            done(false);
        return false;
    }
    if (connect_phase == ConnectPhase::probation && connect_probation_over())
        connect_finish(true);
    if (network_connected && network_joined && player_table[local_player_id].team != team_spectator)
        report_local_player();
    return true;
}

// One attempt is a connect request with one protocol version, then the wait for its answer
// (connect_wait_ms) and the probation, in which a server that accepted may still refuse.
// Both run as states of the frame loop: network_update advances them once per frame.
static bool connect_attempt_start()
{
    // Each attempt asks from a socket of its own. A peer waiting for its answer takes any
    // datagram from the server's address, so a late one of an earlier connection (a second
    // copy of a refusal the server sent before it read our acknowledgement, a late answer
    // to an attempt given up) would end the new attempt; at the old socket it is dropped.
    if (!open_host())
        return false;
    ENetAddress address{};
    if (enet_address_set_host(&address, connect_target.host) != 0) {
        log_error("cannot resolve %s", connect_target.host);
        char reason[96];
        snprintf(reason, sizeof reason, "no host is named %.60s", connect_target.host);
        hud_notice(reason, 10);
        return false;
    }
    address.port = uint16_t(connect_target.port);
    uint32_t version = connect_versions[connect_target.attempt];
    network_peer = enet_host_connect(network_host, &address, 1, version);
    network_joined = false;
    if (!network_peer)
        return false;
    connect_phase = ConnectPhase::waiting;
    connect_target.phase_start = network_now();
    return true;
}

static void connect_finish(bool connected)
{
    connect_phase = ConnectPhase::idle;
    if (connected) {
        log_info("connected with protocol %u", unsigned(connect_versions[connect_target.attempt]));
    } else {
        network_connected = false;
        if (network_peer) {
            enet_peer_reset(network_peer);
            network_peer = nullptr;
        }
    }
    if (void (*done)(bool) = connect_target.done) {
        connect_target.done = nullptr;
        done(connected);
    }
}

// The attempt in hand failed: the next protocol version, or the end.
static void connect_attempt_failed()
{
    connect_phase = ConnectPhase::idle;
    network_connected = false;
    if (network_peer) {
        enet_peer_reset(network_peer);
        network_peer = nullptr;
    }
    while (!network_ended_over_map && ++connect_target.attempt < int(std::size(connect_versions)))
        if (connect_attempt_start())
            return;
    connect_target.attempt = int(std::size(connect_versions)) - 1;
    connect_finish(false);
}

// Waiting for the answer to the connect request, without blocking the frame.
static void connect_wait_step()
{
    ENetEvent event;
    int result = enet_host_service(network_host, &event, 0);
    if (result > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
        network_connected = true;
        network_connection_serial++;
        snprintf(network_address, sizeof network_address, "%s:%i", connect_target.host, connect_target.port);
        connect_phase = ConnectPhase::probation;
        connect_target.phase_start = network_now();
        connect_target.messages_before = network_messages_received;
        connect_target.states_before = network_states_received;
        return;
    }
    if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
        enet_packet_destroy(event.packet);
    if (result == 0 && network_now() - connect_target.phase_start < float(connect_wait_ms) / 1000.0f)
        return;
    log_info("no response from %s at port %i with protocol %u", connect_target.host, connect_target.port,
             unsigned(connect_versions[connect_target.attempt]));
    // Said on the browser's notice box as every other failed connection is: a player whose
    // click seems to do nothing learns that the server did not answer.
    hud_notice("No response", 3);
    connect_attempt_failed();
}

// The probation: a server that refuses the protocol disconnects at once, one that accepts
// sends the map. A refusal does not end the second early, and a loaded server that has sent
// nothing yet is waited for until it answers one way or the other. A server that has sent
// the whole map and the game state has accepted: the game starts then, not a second after
// the connect.
static bool connect_probation_over()
{
    if (network_states_received != connect_target.states_before)
        return true;
    float waited = network_now() - connect_target.phase_start;
    bool answered = network_messages_received != connect_target.messages_before;
    return waited >= probation_seconds && (answered || waited >= probation_silent_seconds);
}

void network_connect_begin(const char* host, int port, void (*done)(bool connected))
{
    log_info("Connecting to %s at port %i", host, port);
    network_connect_cancel();
    if (network_connected)
        network_disconnect();
    network_ended_over_map = false;
    snprintf(connect_target.host, sizeof connect_target.host, "%s", host);
    connect_target.port = port;
    connect_target.done = done;
    connect_target.attempt = -1;
    if (!network_host) {
        connect_finish(false);
        return;
    }
    connect_attempt_failed(); // no attempt yet: starts the first
}

bool network_connecting()
{
    return connect_phase != ConnectPhase::idle;
}

const char* network_connect_host()
{
    return connect_target.host;
}

int network_connect_port()
{
    return connect_target.port;
}

void network_connect_cancel()
{
    if (connect_phase == ConnectPhase::idle)
        return;
    log_info("gave up connecting to %s at port %i", connect_target.host, connect_target.port);
    connect_phase = ConnectPhase::idle;
    connect_target.done = nullptr;
    // The server may have accepted already: tell it once, without waiting for an answer.
    if (network_peer) {
        enet_peer_disconnect_now(network_peer, 0);
        network_peer = nullptr;
    }
    network_connected = false;
    network_joined = false;
    network_map_release();
    network_map_loading = false;
}

bool network_connect(const char* host, int port)
{
    network_connect_begin(host, port, nullptr);
    while (network_connecting()) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return network_connected;
}

bool network_identifier_split(const char* text, char* host, size_t host_size, int* port)
{
    const char* scheme = strstr(text, "brv://");
    if (!scheme || host_size == 0)
        return false;
    const char* rest = scheme + 6;
    const char* colon = strchr(rest, ':');
    size_t length = colon ? size_t(colon - rest) : strlen(rest);
    char part[64];
    if (length >= sizeof part || length == 0)
        return false;
    memcpy(part, rest, length);
    part[length] = 0;
    *port = default_port;
    if (colon) {
        char* end;
        long value = strtol(colon + 1, &end, 10);
        if (end == colon + 1 || value <= 0 || value > 65535)
            return false;
        *port = int(value);
    }
    if (!strchr(part, '.')) {
        char* end;
        unsigned long long number = strtoull(part, &end, 10);
        if (*end || number > 0xFFFFFFFFull)
            return false;
        uint32_t ip = uint32_t(number);
        snprintf(host, host_size, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
    } else {
        snprintf(host, host_size, "%s", part);
    }
    return true;
}

bool network_connect_string(const char* text)
{
    char host[64];
    int port;
    if (!network_identifier_split(text, host, sizeof host, &port)) {
        log_error("not a server address: %s", text);
        return false;
    }
    return network_connect(host, port);
}

bool network_connect_string_begin(const char* text, void (*done)(bool connected))
{
    char host[64];
    int port;
    if (!network_identifier_split(text, host, sizeof host, &port)) {
        log_error("not a server address: %s", text);
        return false;
    }
    network_connect_begin(host, port, done);
    return true;
}

void network_game_reset()
{
    for (PlayerRecord& p : player_table)
        p = PlayerRecord{};
    players_reset_all();
    local_player_id = 0;
    local_health = 100;
    local_blocks = 50;
    local_grenades = 3;
    local_magazine = 10;
    local_reserve = 50;
    reloading = 0;
    reload_start_time = local_shot_time = 0;
    aim_player = aim_part = -1;
    aim_distance = 1024.0f;
    view_bob_height = 0;
    gamestate = GameState{};
    damage_time = death_time = 0;
    damage_source = {0, 0, 0};
    respawn_seconds = 0;
    grenade_reset_all();
    particle_init();
    tracer_init();
    memset(chat_log, 0, sizeof chat_log);
    selection_menu = exit_confirm = 0;
    team_choice = 0;
    memset(button_held, 0, sizeof button_held);
    line_active = 0;
    countdown_beep = 255;
    camera_mode = camera_mode_free;
    camera_follow_id = 0;
    network_last_keys = network_last_weapon_input = 0;
    network_last_tool = 255;
}

void network_disconnect()
{
    connect_phase = ConnectPhase::idle;
    connect_target.done = nullptr;
    // However the game ended (this call, the server, a failed map), what comes next (another
    // game, a map viewed offline) starts from a fresh client's state.
    network_game_reset();
    if (!network_connected)
        return;
    network_connected = false;
    network_joined = false;
    // The names belong to the game left: joins in the next one wait for its own.
    gamestate.team_1.name[0] = gamestate.team_2.name[0] = 0;
    memset(join_pending, 0, sizeof join_pending);
    if (!network_host || !network_peer)
        return;
    enet_peer_disconnect(network_peer, 0);
    ENetEvent event;
    // 3 s in all, not per call: a server that keeps sending cannot hold the client here.
    enet_uint32 deadline = enet_time_get() + disconnect_wait_ms;
    while (true) {
        enet_uint32 now = enet_time_get();
        int result = now < deadline ? enet_host_service(network_host, &event, deadline - now) : 0;
        if (result <= 0) {
            enet_peer_reset(network_peer);
            break;
        }
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
    }
    network_map_release();
    network_map_loading = false;
}
