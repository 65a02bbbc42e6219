// The readers of received messages, which update the game state, and their dispatch by
// message id.
#include "network.h"
#include "network_internal.h"

#include "camera.h"
#include "grenade.h"
#include "log.h"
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

namespace {

// Laid out as color_word packs them, red in the lowest byte: 0x0000FF is pure red here, not blue.
constexpr uint32_t red = 0x0000FF, white = 0xFFFFFF, black = 0x000000;

} // namespace

// ---- helpers ---------------------------------------------------------------------------

void network_camera(int mode, int follow_id, const Vec3* pos, float yaw, float pitch)
{
    camera_mode = uint8_t(mode);
    // The followed player changes only in follow mode; the -1 that callers pass for the other
    // modes is never stored.
    if (mode == camera_mode_follow)
        camera_follow_id = follow_id;
    // A null pos leaves the camera where it was. A switch to first person, overview or follow
    // therefore moves nothing by itself.
    if (pos) {
        camera_x = pos->x;
        camera_y = pos->y;
        camera_z = pos->z;
    }
    // Only these two modes take the angles. The zeros passed for overview and follow are ignored,
    // so the earlier yaw and pitch survive them.
    if (mode == camera_mode_first_person || mode == camera_mode_free) {
        camera_yaw = yaw;
        camera_pitch = pitch;
    }
}

// Now on the window clock, in single precision as every timer field is stored.
float network_now() { return float(network_clock()); }

// Packs a colour as 0x00BBGGRR, the form both the chat and the map cells take: red 255, green 128,
// blue 0 gives 0x000080FF. The top byte stays zero, so no colour can equal the -1 that marks an
// air cell.
static uint32_t color_word(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// Null for every value but 0 and 1, spectators included, so callers must test the result. It
// points into gamestate, so a later state message changes what it shows.
static const TeamState* team_of(uint8_t team)
{
    return team == 0 ? &gamestate.team_1 : team == 1 ? &gamestate.team_2 : nullptr;
}

// Black stands in for anyone without a team, so a spectator's team chat comes out black.
static uint32_t team_color(uint8_t team)
{
    const TeamState* t = team_of(team);
    return t ? color_word(t->red, t->green, t->blue) : black;
}

// The result may point into gamestate, where the next state message overwrites it; the callers
// here format it into a line at once.
static const char* team_name(uint8_t team)
{
    const TeamState* t = team_of(team);
    return t ? t->name : "Spectator";
}

static int magazine_size(uint8_t weapon) { return weapon_info(weapon).magazine; }

// Names are cut to the record's field.
static void copy_name(PlayerRecord& p, const char* name)
{
    // The length stops one short of the field, so the terminator written below lands at the last
    // index at the furthest.
    size_t length = strnlen(name, sizeof p.name - 1);
    memcpy(p.name, name, length);
    p.name[length] = 0;
}

// Gives the local player full supplies. Three messages lead here: the state data, the creation of
// the local player (each respawn too) and a restock.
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
    // The name serves only this log line. Callers must return or skip their work on false, since
    // the record then can't be relied on.
    log_warn("%s of %zu bytes is too short; ignored", name, size);
    return false;
}

// ---- readers ---------------------------------------------------------------------------

static void read_PacketPositionData(const uint8_t* body, size_t size)
{
    // The message names no player: it sets the local one, and at once, without the distance
    // threshold that world updates use.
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
    // Being static, the record is shared by all calls; this holds because messages are read on the
    // main thread, one after another.
    static PacketWorldUpdate m; // 7 KiB: kept off the stack
    // Calls packet_decode directly, so a short update is dropped without the warning that decode
    // would log.
    if (!packet_decode(body, size, &m))
        return;
    for (int i = 0; i < m.count; i++) {
        const WorldUpdateEntry& e = m.entries[i];
        PlayerRecord& p = player_table[e.player_id];
        // Empty slots and dead players keep their last state, and the local player's own position
        // is not overwritten by the server's echo of it.
        if (!p.connected || !p.alive || e.player_id == local_player_id)
            continue;
        Vec3 pos = frame_position_from_wire(e.pos);
        float dx = pos.x - p.pos.x, dy = pos.y - p.pos.y, dz = pos.z - p.pos.z;
        // Compares squared distance with about 0.01, so a player moves only when the update is
        // more than about 0.1 away. An offset of 0.05 gives 0.0025 and is left alone; 0.2 gives
        // 0.04 and replaces the position. The orientation below is taken either way.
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
    // The local player's keys come from this client's own input, so an echo from the server must
    // not replace them.
    if (m.player_id != local_player_id)
        p.move_bits = m.keys;
    // Unlike the keys, the jump request is set for the local player too, and a message without the
    // jump bit clears it.
    p.jump_request = (m.keys & move_bit_jump) ? 1 : 0;
}

static void read_PacketWeaponInput(const uint8_t* body, size_t size)
{
    PacketWeaponInput m;
    if (!decode(body, size, &m, "WeaponInput") || m.player_id == local_player_id)
        return;
    PlayerRecord& p = player_table[m.player_id];
    // Replaces only the bits in button_bits_all and keeps any others the field holds.
    p.buttons = uint8_t((p.buttons & ~button_bits_all) | (m.input & button_bits_all));
    float now = network_now();
    // The time is renewed by every message with the bit set, even when the button was already
    // down; a release leaves the old time.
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
    // Only type 1 counts as a hit, with its time stamp and sound. Other types change the health
    // and the stored source but leave damage_time alone.
    if (m.type == 1) {
        damage_time = network_now();
        sound_create(nullptr, true, &sound_hitplayer, 0, 0, 0);
    }
    damage_source = frame_position_from_wire(m.source);
}

static void read_PacketGrenade(const uint8_t* body, size_t size)
{
    // The velocity is converted as a direction and the position as a position; the two conversions
    // are not interchangeable.
    PacketGrenade m;
    if (decode(body, size, &m, "Grenade"))
        grenade_add(m.player_id, m.fuse, frame_position_from_wire(m.pos),
                    frame_direction_from_wire(m.velocity));
}

static void read_PacketSetTool(const uint8_t* body, size_t size)
{
    PacketSetTool m;
    // A tool beyond the grenade is dropped, so the player keeps the previous one and the field
    // never gets an unknown value from here.
    if (decode(body, size, &m, "SetTool") && m.tool <= tool_kind_grenade)
        player_table[m.player_id].tool = m.tool;
}

static void read_PacketSetColor(const uint8_t* body, size_t size)
{
    PacketSetColor m;
    if (!decode(body, size, &m, "SetColor"))
        return;
    // Block actions and block lines carry no colour of their own: they build with whatever this
    // field holds when they arrive, so the order of these messages decides the colour of the
    // blocks.
    uint8_t* c = player_table[m.player_id].block_color;
    c[0] = m.red, c[1] = m.green, c[2] = m.blue;
}

// Joins seen before the team names are known (during a map transfer, or before the first
// state) are announced when the state arrives, each with the name it came with.
bool join_pending[256];
// Indexed by player id; an entry means something only while the join_pending flag of the same id
// is set.
static char join_pending_name[256][packet_name_capacity];

static void announce_line(const char* name, uint8_t team)
{
    char line[256];
    // The precision limits how much of name is read, so a name that fills its whole capacity needs
    // no terminator.
    snprintf(line, sizeof line, "%.*s joined the %s team", int(packet_name_capacity), name, team_name(team));
    network_screens.chat(0, red, line);
}

// Must run before the reader marks the slot connected. A slot that is already connected means a
// respawn or a repeated record, which gets no "joined" line; called later, it would find every
// player connected and announce nobody.
static void announce_join(uint8_t id, const char* name, uint8_t team)
{
    if (player_table[id].connected)
        return;
    const TeamState* t = team_of(team);
    // An empty team name means no state has arrived yet. Spectators have no team record, so only a
    // running map transfer holds their line back.
    if (network_map_loading || (t && !t->name[0])) {
        join_pending[id] = true;
        // A second join for the same slot before the state arrives replaces the name, so the slot
        // still gives one line.
        snprintf(join_pending_name[id], sizeof join_pending_name[id], "%s", name);
        return;
    }
    announce_line(name, team);
}

// The joins held back, for the players still there, in slot order.
static void announce_pending_joins()
{
    for (int id = 0; id < 256; id++) {
        // Someone who left in the meantime has connected at 0 and is passed over. The team is the
        // one in the record now, while the name is the one kept from the join.
        if (join_pending[id] && player_table[id].connected)
            announce_line(join_pending_name[id], player_table[id].team);
        // Cleared for skipped slots too, or a later state would announce an old join.
        join_pending[id] = false;
    }
}

static void read_PacketExistingPlayer(const uint8_t* body, size_t size)
{
    PacketExistingPlayer m;
    if (!decode(body, size, &m, "ExistingPlayer"))
        return;
    // Comes before the reset and the connected flag below, because announce_join reads the old
    // flag to tell a join from a repeat.
    announce_join(m.player_id, m.name, m.team);
    PlayerRecord& p = player_table[m.player_id];
    player_reset(p);
    p.connected = 1;
    // World updates skip players who are not alive, so this is what lets the next one place the
    // player; this message sets no position.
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
    // The body is not read and nothing changes; the message only leaves a warning.
    log_warn("Unexpected ShortPlayerDataPacket");
}

static void read_PacketMoveObject(const uint8_t* body, size_t size)
{
    PacketMoveObject m;
    if (!decode(body, size, &m, "MoveObject"))
        return;
    // The same object ids mean different things by mode: intels and bases in capture the flag,
    // territory indices in territory control. In any other mode the message does nothing.
    if (gamestate.gamemode == 0) {
        CtfState& ctf = gamestate.gamemode_ctf;
        switch (m.object_id) {
        case 0:
            // A moved intel is no longer carried, so its bit goes with the new position. Bit 1
            // belongs to team 1's intel and bit 2 to team 2's, the same bits that pickup sets.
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
        // Two limits: the count is what the current game uses, territory_max what the array holds.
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
    // Must come before the slot is marked connected. Respawns arrive through this message as well
    // and stay silent because the slot already is.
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
    // Team 0 starts facing +x and everyone else -x. The smoothed direction is set along with the
    // real one, so it does not begin at a stale value.
    p.orientation = p.orientation_smooth = m.team == 0 ? Vec3{1, 0, 0} : Vec3{-1, 0, 0};
    p.block_color[0] = p.block_color[1] = p.block_color[2] = 111;
    p.magazine_rounds = magazine_size(m.weapon);
    // The rest concerns the local player alone, recognised by the id that the state data set; that
    // message has to come first.
    if (m.player_id != local_player_id)
        return;
    // A spectator's free camera starts at the spawn position. A player on a team gets first person
    // with about a quarter turn of yaw for team 0 and three quarters for the other, opposite ways
    // like the orientations above.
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
    // The -1 here is the same answer as for air, so callers count and draw debris only for cells
    // that really held a block.
    if (!map_inside(x, y, z))
        return -1;
    // Read first, since the next line overwrites it; the caller needs the colour for debris.
    int32_t color = map_cell_get(x, y, z);
    map_cell_set(x, y, z, -1);
    // Runs after the cell is emptied, so that the test sees the gap.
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
    // Wire coordinates have z as the height, so w.z is held against map_size_y and w.y against
    // map_size_z. One cell outside still matters for the widest action: at x = -1 its cube spans
    // -2 to 0 and touches column 0, while at -2 it would end at -1.
    if (w.x < -1 || w.x > map_size_x || w.y < -1 || w.y > map_size_z || w.z < -1 || w.z > map_size_y) {
        log_warn("BlockAction outside the map ignored");
        return;
    }
    Vec3i b = frame_block_from_wire(w);
    const uint8_t* c = player_table[m.player_id].block_color;
    // Counts only the cells that the action itself emptied, not what the collapse test may bring
    // down.
    int cleared = 0;
    switch (m.action) {
    // Building returns from inside the case, so the line at the end is logged for destroying
    // actions only.
    case 0: {
        map_cell_set(b.x, b.y, b.z, int32_t(color_word(c[0], c[1], c[2])));
        Vec3 centre = {b.x + 0.5f, b.y + 0.5f, b.z + 0.5f};
        sound_create(nullptr, false, &sound_build, centre.x, centre.y, centre.z);
        return;
    }
    case 1:
        // A single block can be removed down to y = 1; the bottom layer, y = 0, stays.
        if (b.y > 0) {
            int32_t color = clear_cell(b.x, b.y, b.z);
            cleared += color != -1;
            if (color != -1)
                block_debris(b.x, b.y, b.z, color);
        }
        break;
    case 2:
        // Takes the block with the one above and the one below, but never layers 0 and 1: with b.y
        // = 2 the cells at 2 and 3 go and the one at 1 stays. Only the middle block throws debris,
        // and only if it was there.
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
        // A cube of 27 cells around the block, without debris. Layers 0 and 1 are spared here too,
        // so at b.y = 2 at most 18 cells go.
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
    // A line of one block skips the line routine: its single point is the start, matching the
    // initial count of 1.
    if (s.x == e.x && s.y == e.y && s.z == e.z) {
        points[0][0] = s.x, points[0][1] = s.y, points[0][2] = s.z;
    } else {
        count = map_voxel_line(s.x, s.y, s.z, e.x, e.y, e.z, points);
    }
    for (int i = count - 1; i >= 0; i--) {
        // A start far outside the map comes back as it was sent: flipped without overflow.
        Vec3i q = frame_block_from_wire({points[i][0], points[i][1], points[i][2]});
        // Each point is tested in the client frame, after the flip, because that is the frame the
        // map cells use.
        if (map_inside(q.x, q.y, q.z))
            map_cell_set(q.x, q.y, q.z, color);
    }
    // The midpoint between the centres of both end cells, with the height flipped: x from 10 to 13
    // gives 12, and z = 60 at both ends gives (126 - 120 + 1) / 2 = 3.5, the middle of layer 3.
    // The ends become floats before they are added, so far-off values can't overflow an int. The
    // whole line makes one sound.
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
    // Index 10 is the last of the field's 11 bytes, so a name that uses all ten wire bytes still
    // ends.
    gamestate.team_1.name[10] = gamestate.team_2.name[10] = 0;
    gamestate.team_1.red = m.team_1_red, gamestate.team_1.green = m.team_1_green, gamestate.team_1.blue = m.team_1_blue;
    gamestate.team_2.red = m.team_2_red, gamestate.team_2.green = m.team_2_green, gamestate.team_2.blue = m.team_2_blue;
    gamestate.gamemode = m.gamemode;
    // A cut or unknown mode record is only logged: teams, fog, player id and map are still handled
    // below. The mode number itself is already stored, so for a number above 1 the readers that
    // test for mode 0 or 1 ignore their messages.
    if (m.gamemode == 0 && m.mode_state_complete)
        gamestate.gamemode_ctf = m.ctf;
    else if (m.gamemode == 1 && m.mode_state_complete)
        gamestate.gamemode_tc = m.tc;
    else if (m.gamemode > 1)
        log_error("Unknown gamemode!");
    else
        log_warn("StateData: the game mode's record is cut short; not applied");
    // Keeps the count within the array whichever branch ran, for code that loops up to it.
    if (gamestate.gamemode_tc.territory_count > territory_max)
        gamestate.gamemode_tc.territory_count = territory_max;

    sound_create(nullptr, true, &sound_intro, 0, 0, 0);
    network_fog(m.fog_red, m.fog_green, m.fog_blue);
    // Must precede the block colour below, which goes to this slot, and the later creation of the
    // local player, which is recognised by this id.
    local_player_id = m.player_id;
    local_counters_reset();
    // The overview and the team menu last until the local player is created, when that reader
    // chooses the camera.
    network_camera(camera_mode_overview, -1, nullptr, 0, 0);
    network_screens.menu(1);
    // From here on announce_join prints joins at once, provided the team has a name.
    network_map_loading = false;
    uint8_t* c = player_table[local_player_id].block_color;
    c[0] = c[1] = c[2] = 111;
    network_map_finish();
    network_models_rebuild();
    // Needs the team names copied at the top, as each line quotes one.
    announce_pending_joins();
    network_states_received++;
}

static void read_PacketKillAction(const uint8_t* body, size_t size)
{
    PacketKillAction m;
    // Types 0 to 6 are the ones worded below; a higher one is dropped whole, so it neither kills
    // nor scores.
    if (!decode(body, size, &m, "KillAction") || m.kill_type > 6)
        return;
    PlayerRecord& victim = player_table[m.victim_id];
    PlayerRecord& killer = player_table[m.killer_id];
    if (m.victim_id == local_player_id) {
        network_camera(camera_mode_follow, m.victim_id, nullptr, 0, 0);
        death_time = network_now();
        respawn_seconds = m.respawn_seconds;
        network_screens.countdown_restart();
        sound_create(nullptr, true, &sound_death, 0, 0, 0);
        // A death the player caused has no attacker to point at, so the hit time and source stay
        // as they were. Otherwise the killer's last known position, already in the client frame,
        // serves as the source.
        if (m.killer_id != m.victim_id) {
            damage_time = death_time;
            damage_source = killer.pos;
        }
    }
    victim.alive = 0;
    // Keys and buttons are released with the death, or the record would go on showing them held.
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
    // Only type 6 gets here, as higher ones were turned away at the top.
    default: snprintf(line, sizeof line, "%s changed weapons", victim.name); break;
    }
    // Kills and deaths of the local player stand out in red; others take the killer's team colour.
    // A killer on neither team gives no line at all.
    if (m.killer_id == local_player_id || m.victim_id == local_player_id)
        network_screens.chat(1, red, line);
    else if (killer.team == 0 || killer.team == 1)
        network_screens.chat(1, team_color(killer.team), line);
}

static void read_PacketChatMessage(const uint8_t* body, size_t size)
{
    PacketChatMessage m;
    if (!decode(body, size, &m, "ChatMessage"))
        return;
    char line[256];
    // Type 2 is shown in red as plain text without a sender, so the player id is not looked at.
    if (m.chat_type == 2) {
        snprintf(line, sizeof line, "%s", m.text);
        network_screens.chat(0, red, line);
        return;
    }
    const PlayerRecord& sender = player_table[m.player_id];
    // The name is used only for a connected sender, since a slot keeps its old name after its
    // player has left. Anyone else's text appears after a bare colon.
    if (sender.connected && (sender.team == 0 || sender.team == 1))
        snprintf(line, sizeof line, "%s (%s): %s", sender.name, team_name(sender.team), m.text);
    else if (sender.connected && sender.team == team_spectator)
        snprintf(line, sizeof line, "%s (Spectator): %s", sender.name, m.text);
    else
        snprintf(line, sizeof line, ": %s", m.text);
    uint32_t color = white;
    // Type 1 takes the colour of the sender's team, or of the local player's team when the sender
    // is not connected; other types stay white.
    if (m.chat_type == 1)
        color = team_color(sender.connected ? sender.team : player_table[local_player_id].team);
    network_screens.chat(0, color, line);
}

static void read_PacketPlayerLeft(const uint8_t* body, size_t size)
{
    PacketPlayerLeft m;
    if (!decode(body, size, &m, "PlayerLeft"))
        return;
    PlayerRecord& p = player_table[m.player_id];
    // The flags alone are cleared and the name stays, which the line below relies on. A join still
    // held back for this slot is then dropped when the state arrives.
    p.connected = 0;
    p.alive = 0;
    char line[256];
    snprintf(line, sizeof line, "%s disconnected", p.name);
    network_screens.chat(0, red, line);
}

static void team_wins_notice(uint8_t team)
{
    char line[256];
    snprintf(line, sizeof line, "%s Team Wins!", team_name(team));
    network_screens.notice(line, 5);
}

static void read_PacketTerritoryCapture(const uint8_t* body, size_t size)
{
    PacketTerritoryCapture m;
    if (!decode(body, size, &m, "TerritoryCapture") || gamestate.gamemode != 1)
        return;
    TcState& tc = gamestate.gamemode_tc;
    // The index is checked against the count in use and the array's size before the territory is
    // touched.
    if (m.territory >= tc.territory_count || m.territory >= territory_max)
        return;
    Territory& t = tc.territories[m.territory];
    t.team = m.team;
    sound_create(nullptr, true, m.winning ? &sound_horn : &sound_pickup, 0, 0, 0);
    // Every team value other than 1 is named as the first team, as in the winning notice below.
    const char* name = m.team == 1 ? gamestate.team_2.name : gamestate.team_1.name;
    // The sector letter and digit of a wire position, kept in range for any position.
    auto sector = [](float v, int last) {
        // The range is tested before the cast because converting a float that does not fit an int
        // is undefined. A position of x = 200, y = 450 gives 3.125 and about 7.03, so sector D7;
        // negative values give A or 0, and large ones stop at Z or 9.
        float s = v / 64;
        return s >= 0 && s < float(last) ? int(s) : (s >= float(last) ? last : 0); // NaN: 0
    };
    char letter = char('A' + sector(t.pos.x, 25));
    char digit = char('0' + sector(t.pos.y, 9));
    char line[256];
    snprintf(line, sizeof line, "%s have captured %c%c", name, letter, digit);
    network_screens.chat(0, red, line);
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
    // Holds the value within 0 to 1: 1.5 becomes 1 and -0.2 becomes 0.
    bar.progress = progress > 1 ? 1 : progress >= 0 ? progress : 0; // NaN becomes 0
    bar.rate = float(m.rate);
    bar.team = m.team;
    bar.territory = m.territory;
    // Stamped on the window clock, so the age of the progress value can be told later.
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
        // The scoring team is the player's own, while the intel named is the other team's. The
        // carried bit is not touched here; a move or a drop of the intel clears it.
        gamestate.gamemode_ctf.team_1_score++;
        snprintf(line, sizeof line, "%s has captured the %s Intel", p.name, gamestate.team_2.name);
    } else if (p.team == 1) {
        gamestate.gamemode_ctf.team_2_score++;
        snprintf(line, sizeof line, "%s has captured the %s Intel", p.name, gamestate.team_1.name);
    } else {
        // A player on neither team changes nothing: no score, sound or line.
        return;
    }
    sound_create(nullptr, true, m.winning ? &sound_horn : &sound_pickup, 0, 0, 0);
    // A capture is worth ten points in the player's score, where a kill is worth one.
    p.score += 10;
    network_screens.chat(0, red, line);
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
        // A player carries the enemy's intel, so team 0 sets bit 2 and fills team 2's record. The
        // bits are independent: with both intels carried the flags are 3.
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
    network_screens.chat(0, red, line);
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
        // Clears just this intel's bit: flags of 3 become 1, and the other intel stays with its
        // carrier.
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
    network_screens.chat(0, red, line);
}

static void read_PacketRestock(const uint8_t*, size_t)
{
    // The body is not read: whatever it holds, the local player's supplies are the ones refilled.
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
        // The server's figures replace both of the local player's counts, with no sound from here.
        weapon_counts_set(m.magazine, m.reserve);
        return;
    }
    PlayerRecord& p = player_table[m.player_id];
    sound_create(nullptr, false, weapon_reload_sound(p.weapon), p.pos.x, p.pos.y, p.pos.z)->attached_player = m.player_id;
    // For other players only the magazine is kept; the reserve in the message is ignored.
    p.magazine_rounds = m.magazine;
}

static void read_PacketChangeWeapon(const uint8_t* body, size_t size)
{
    PacketChangeWeapon m;
    if (!decode(body, size, &m, "ChangeWeapon"))
        return;
    // A change for the local player is logged and not applied. For others only the weapon id
    // changes, and the rounds in the magazine stay as they were.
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
    // The answer is built in a local buffer of the largest body size; the request's own body is
    // not needed.
    uint8_t body[packet_body_max];
    size_t size = packet_encode_version_send(body);
    network_send(PACKET_VERSION_SEND, body, size);
}

using Reader = void (*)(const uint8_t* body, size_t size);
// The position in the list is the message id, so an entry added or removed in the middle shifts
// every later reader to a wrong id. A null entry, also what the language fills in for any left out
// at the end, makes network_dispatch log an error.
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
    // Without an id byte there is nothing to read at data[0], and size - 1 below would wrap round
    // to a huge number.
    if (size == 0) {
        log_error("Invalid packet id %i, length: %i", -1, 0);
        return;
    }
    // The map's arrays, before the first message that could touch them, when start-up has
    // not made them yet.
    if (!map_colors)
        map_init();
    uint8_t id = data[0];
    // The range test comes first, since an id byte can be up to 255 while the table ends at
    // packet_id_count.
    if (id < dispatch_table.size() && dispatch_table[id]) {
        log_debug("packet id %i", int(id));
        // Readers get the body without its id byte. For a message of one byte that is a length of
        // 0, which each reader has to cope with.
        dispatch_table[id](data + 1, size - 1);
    } else {
        log_error("Invalid packet id %i, length: %i", int(id), int(size - 1));
    }
}
