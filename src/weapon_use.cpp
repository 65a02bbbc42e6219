// weapon_use.cpp - the tools in the local player's hands and in the others': the local
// magazine and reload, firing, the spade, block placement, the overcooked grenade and the
// simulated shots of other players, with their effects and reports. The weapon module's
// client side.
#include "weapon.h"

#include <cmath>
#include <cstdint>

#include "camera.h"
#include "file.h"
#include "hud.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "network_packets.h"
#include "particle.h"
#include "sound.h"
#include "tracer.h"

// Before any spawn (a map viewed offline) the gun is a loaded rifle.
uint8_t local_magazine = 10;
// Together with the 10 rounds above this repeats the rifle row of weapon_table; weapon_state_clear
// restores the same pair from the table, so a change there needs one here.
uint8_t local_reserve = 50;
uint8_t reloading = 0;
float reload_start_time = 0.0f;
float local_shot_time = 0.0f;

// ---- effects ---------------------------------------------------------------------------

static void play_sound(sound_wav* record, bool local, Vec3 at, int owner)
{
    sound_source* channel = sound_create(nullptr, local, record, at.x, at.y, at.z);
    // An owner of -1 leaves the channel unattached, so the sound stays where it was created.
    if (owner >= 0)
        channel->attached_player = owner;
}

WeaponEffects weapon_effects_default()
{
    // Filled by position, so the order must follow the fields of WeaponEffects: sound, particles,
    // casing, tracer.
    return {play_sound, particle_create, particle_create_casing, tracer_add};
}

WeaponEffects weapon_effects = weapon_effects_default();

sound_wav* weapon_shot_sound(int weapon)
{
    // Any value other than the SMG or shotgun gets the rifle's sound, matching the fallback row of
    // weapon_info.
    return weapon == weapon_smg ? &sound_smgshoot : weapon == weapon_shotgun ? &sound_shotgunshoot : &sound_semishoot;
}

sound_wav* weapon_reload_sound(int weapon)
{
    return weapon == weapon_smg ? &sound_smgreload : weapon == weapon_shotgun ? &sound_shotgunreload : &sound_semireload;
}

static void sound_local(sound_wav* record, Vec3 at)
{
    weapon_effects.sound(record, true, at, -1);
}

static void sound_at(sound_wav* record, Vec3 at, int owner)
{
    weapon_effects.sound(record, false, at, owner);
}

// Four small cubes of the block's colour out of the cell the shot came from.
static void block_debris(const HitResult& hit)
{
    // The colour is read from the map at the moment of the call, so the block must still be there.
    // The cubes start in the middle of the prev cell, not inside the block itself.
    int32_t color = map_cell_get(int(hit.x), int(hit.y), int(hit.z));
    weapon_effects.particles(uint32_t(color), float(hit.prev_x) + 0.5f, float(hit.prev_y) + 0.5f,
                             float(hit.prev_z) + 0.5f, 2.5f, 1.0f, 4, 0.1f, 0.25f);
}

// Pure red at the hit player's eye, raised by the offset of the part hit.
static void blood(const HitResult& hit)
{
    const PlayerRecord& victim = player_table[hit.player_id];
    float offset = weapon_blood_offset(weapon_hit_code(hit.parts));
    weapon_effects.particles(0x0000FF, victim.eye.x, victim.eye.y + offset, victim.eye.z, 3.5f, 1.0f, 8, 0.1f, 0.4f);
}

// The sound of a bullet meeting a player: a whack for the head, else the plain hit.
static void bullet_hit_player(const HitResult& hit)
{
    const PlayerRecord& victim = player_table[hit.player_id];
    // The sound is placed at the victim and attached to the victim, not to the shooter.
    sound_at(weapon_hit_code(hit.parts) == hit_code_head ? &sound_whack : &sound_hitplayer, victim.pos, hit.player_id);
    blood(hit);
}

static Vec3 cell_centre(const HitResult& hit)
{
    return {hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f};
}

static PlayerRecord& local_record()
{
    return player_table[local_player_id];
}

template <typename Record>
static void send_record(uint8_t id, const Record& record)
{
    // The encoder fills body and returns its length while the arguments are evaluated, so the
    // buffer is complete before network_send runs.
    uint8_t body[packet_body_max];
    network_send(id, body, packet_encode(record, body));
}

static void send_block_action(uint8_t action, int x, int y, int z)
{
    send_record(PACKET_BLOCK_ACTION, PacketBlockAction{local_player_id, action, frame_block_to_wire(Vec3i{x, y, z})});
}

// ---- counts and reloading --------------------------------------------------------------

void weapon_state_clear()
{
    // Reads the rifle row directly and no player record, unlike weapon_reset, which needs the
    // local record's weapon to be set first.
    local_magazine = weapon_table[weapon_rifle].magazine;
    local_reserve = weapon_table[weapon_rifle].reserve;
    reloading = 0;
    reload_start_time = 0.0f;
    local_shot_time = 0.0f;
}

void weapon_reset()
{
    const WeaponInfo& w = weapon_info(local_record().weapon);
    local_magazine = w.magazine;
    local_reserve = w.reserve;
    reloading = 0;
}

void weapon_counts_set(uint8_t magazine, uint8_t reserve)
{
    // A running reload is left alone, so the counts can change halfway through one; reload_step
    // checks them again when its time comes.
    local_magazine = magazine;
    local_reserve = reserve;
    log_info("Weapon counts from the server: %d-%d", magazine, reserve);
}

int weapon_reload_amount()
{
    // The smallest of three limits. A rifle with 4 of 10 rounds and 50 in reserve gets 10 - 4 = 6;
    // with 3 in reserve it gets 3. If the server set a magazine of 12, the room is -2 and the
    // result 0.
    int size = weapon_info(local_record().weapon).magazine;
    int n = size;
    if (local_reserve < n)
        n = local_reserve;
    if (size - local_magazine < n)
        n = size - local_magazine;
    return n < 0 ? 0 : n;
}

void weapon_reload()
{
    if (local_reserve == 0 || reloading || weapon_reload_amount() < 1)
        return;
    PlayerRecord& p = local_record();
    reload_start_time = player_now();
    reloading = 1;
    sound_local(weapon_reload_sound(p.weapon), p.pos);
    // Reports the counts as they stand before the reload; the rounds move only later, in
    // reload_step.
    send_record(PACKET_WEAPON_RELOAD, PacketWeaponReload{local_player_id, local_magazine, local_reserve});
}

void weapon_reload_interrupt()
{
    PlayerRecord& p = local_record();
    if (!reloading || !weapon_info(p.weapon).shell_reload)
        return;
    // Shells already loaded stay, because reload_step moves them one by one. Zeroing
    // tool_switch_time lifts the half-second wait that weapon_update would otherwise impose after
    // a reload.
    reloading = 0;
    p.toolbar_visible = 0;
    p.tool_lock_time = 0.0f;
    p.tool_switch_time = 0.0f;
}

bool weapon_is_reloading()
{
    return reloading != 0;
}

// One step of a running reload, when its time has come.
static void reload_step(const PlayerRecord& p, const WeaponInfo& w, float now)
{
    if (w.shell_reload) {
        // Each shell takes its own 0.5 s: going from 2 to 6 shells needs four steps, about 2 s.
        // The timer restarts from the current frame, so a late frame delays the following shells
        // too.
        if (now - reload_start_time < w.reload_seconds)
            return;
        // The server's answer may have emptied the reserve or filled the magazine during the
        // reload: a step with nothing in reserve or no room moves nothing and finishes.
        if (local_reserve > 0 && local_magazine < w.magazine) {
            local_reserve--;
            local_magazine++;
        }
        if (local_magazine < w.magazine && local_reserve > 0) {
            reload_start_time = now;
            sound_local(&sound_shotgunreload, p.pos);
        } else {
            reloading = 0;
            sound_local(&sound_cock, p.pos);
            log_info("Reloaded: %d-%d", local_magazine, local_reserve);
        }
        return;
    }
    if (now - reload_start_time >= w.reload_seconds) {
        reloading = 0;
        // The amount is worked out at the end of the reload, from the counts as they are now. It
        // never exceeds the reserve or the free room, so neither subtraction nor addition can wrap
        // the bytes.
        int n = weapon_reload_amount();
        local_reserve = uint8_t(local_reserve - n);
        local_magazine = uint8_t(local_magazine + n);
        log_info("Reloaded: %d-%d", local_magazine, local_reserve);
    }
}

// ---- firing ----------------------------------------------------------------------------

static Vec3 shot_origin(const PlayerRecord& p)
{
    return {p.eye.x, p.eye.y + player_eye_height(p), p.eye.z};
}

// Traces and reports each pellet, then applies recoil, sound and casing once for the whole pull.
// It neither checks nor lowers the magazine and does not look at the shot delay; weapon_update
// does that around the call.
void weapon_fire()
{
    PlayerRecord& p = local_record();
    const WeaponInfo& w = weapon_info(p.weapon);
    Vec3 origin = shot_origin(p);
    float now = player_now();
    for (int pellet = 0; pellet < w.pellets; pellet++) {
        Vec3 d = p.orientation;
        weapon_spread(p, d);
        HitResult hit;
        hitscan_all(hit, local_player_id, origin, d, 128.0f);
        // Changed buttons are reported before any hit of this pull. Storing the value makes the
        // later pellets skip the message.
        if (p.buttons != network_last_weapon_input) {
            send_record(PACKET_WEAPON_INPUT, PacketWeaponInput{local_player_id, uint8_t(p.buttons & button_bits_all)});
            network_last_weapon_input = p.buttons;
        }
        // Sends the aim itself, not the pellet's scattered direction d.
        send_record(PACKET_ORIENTATION_DATA,
                    PacketOrientationData{frame_direction_to_wire(p.orientation)});
        if (hit.kind == hit_block) {
            int x = int(hit.x), y = int(hit.y), z = int(hit.z);
            // The damage counter decides between a destroy report and mere debris. Counting from
            // 0, rifle hits of 50 reach 100 on the second, SMG hits of 34 on the third (102) and
            // shotgun pellets of 20 on the fifth. The block is not removed here, only reported.
            if (map_damage_add(x, y, z, w.block_damage, now) >= 100)
                send_block_action(block_action_destroy, x, y, z);
            else
                block_debris(hit);
        } else if (hit.kind == hit_player) {
            bullet_hit_player(hit);
            send_record(PACKET_HIT, PacketHit{hit.player_id, uint8_t(weapon_hit_code(hit.parts))});
        }
        Vec3 v = weapon_tracer_velocity(d, p);
        weapon_effects.tracer(p.weapon, origin.x, origin.y, origin.z, v.x, v.y, v.z);
    }

    float side, up;
    // The clock is read a second time because weapon_recoil takes the size of the side kick from
    // the first reading and its sign from the second.
    weapon_recoil(p, now, player_now(), &side, &up);
    float y2 = p.orientation.y * p.orientation.y;
    // The yaw kick shrinks as the aim nears the vertical: the factor is 1 at y = 0, about 0.77 at
    // y = 0.8 and 0 at y = 1. fmax keeps the root's argument from going negative when rounding
    // leaves y slightly beyond 1.
    camera_yaw += side * std::sqrt(std::fmax(1.0f - y2 * y2, 0.0f));
    camera_pitch -= up;
    // Must follow both changes, since the kick may have pushed the pitch past its limit.
    camera_clamp_angles();

    sound_local(weapon_shot_sound(p.weapon), p.pos);
    weapon_effects.casing(p);
}

void weapon_update()
{
    PlayerRecord& p = local_record();
    const WeaponInfo& w = weapon_info(p.weapon);
    float now = player_now();
    if (reloading) {
        reload_step(p, w, now);
        // Renewing tool_switch_time on each reloading frame means the gun can fire only half a
        // second after the reload ends.
        if (p.tool == tool_kind_gun) {
            p.tool_switch_time = now;
            p.toolbar_time = now;
            p.toolbar_visible = 1;
        }
        return;
    }
    if (selection_menu != 0 || now - p.tool_switch_time < 0.5f || !(p.buttons & button_bit_primary)
        || p.tool != tool_kind_gun || local_magazine == 0)
        return;
    // At most one shot per call, and the next delay counts from this frame, so a long frame is not
    // made up with extra shots.
    if (now - local_shot_time >= w.shot_delay) {
        weapon_fire();
        if (local_magazine > 0)
            local_magazine--;
        local_shot_time = now;
    }
}

// ---- tools -----------------------------------------------------------------------------

void tool_place_block()
{
    PlayerRecord& p = local_record();
    float now = player_now();
    // tool_lock_time is shared with the spade: placing a block also holds back tool_spade for half
    // a second.
    if (now - p.tool_lock_time < 0.5f || local_blocks == 0)
        return;
    const BlockPick* c = camera_block_pick(ray_cast_build);
    // Cells at heights 0 and 1 are refused, so the lowest block that can be placed is at y = 2.
    if (!c || c->y <= 1)
        return;
    float dx = float(c->x) - camera_x, dy = float(c->y) - camera_y, dz = float(c->z) - camera_z;
    // The distance runs from the camera to the cell's lowest corner, not its centre, and must be
    // under 5 blocks. Written as a negation, the test also refuses a NaN distance.
    if (!(dx * dx + dy * dy + dz * dz < 25.0f))
        return;
    // The two cells the head occupies: the camera's (truncated towards zero) and the one below.
    int hx = int(camera_x), hy = int(camera_y), hz = int(camera_z);
    if (c->x == hx && c->z == hz && (c->y == hy || c->y == hy - 1))
        return;
    p.tool_lock_time = now;
    if (local_blocks > 0)
        local_blocks--;
    // Only the request is sent; this function does not change the map, though the block count has
    // already dropped.
    send_block_action(block_action_build, c->x, c->y, c->z);
}

void tool_grenade_overcook()
{
    PlayerRecord& p = local_record();
    float now = player_now();
    if (!(now - p.primary_time > 3.0f))
        return;
    PacketGrenade g;
    g.player_id = local_player_id;
    g.fuse = 0.0f;
    g.pos = frame_position_to_wire(p.pos);
    uint8_t message[1 + packet_body_max];
    // The id byte goes in front of the body because network_dispatch takes the whole message,
    // while network_send gets the id separately and the body from message + 1.
    message[0] = PACKET_GRENADE;
    size_t length = packet_encode(g, message + 1);
    network_send(PACKET_GRENADE, message + 1, length);
    // The local grenade comes from the same handler as everyone else's.
    network_dispatch(message, 1 + length);
    if (local_grenades > 0)
        local_grenades--;
    // Restarts the hold timer; without it the next frame would drop another grenade at once.
    p.primary_time = now;
}

void tool_spade(PlayerRecord& p, int id)
{
    float now = player_now();
    if (now - p.tool_lock_time < 0.5f)
        return;
    bool local = id == local_player_id;
    if (p.buttons & button_bit_primary) {
        // spade_time is shared by both swings: a primary swing needs more than 0.2 s since the
        // last one of either kind, a secondary swing more than 1 s.
        if (!(now - p.spade_time > 0.2f))
            return;
        HitResult hit;
        hitscan_from_player(hit, id, 4.0f);
        if (hit.kind == hit_block) {
            sound_at(&sound_hitground, cell_centre(hit), -1);
            int x = int(hit.x), y = int(hit.y), z = int(hit.z);
            // Only the local player's swings add damage, 50 each, so two reach 100 from a fresh
            // counter. For others the test stops at local and the swing just throws debris.
            if (local && map_damage_add(x, y, z, 50, now) >= 100) {
                send_block_action(block_action_destroy, x, y, z);
                // Each block dug out returns one to the stock, up to 50.
                if (local_blocks < 50)
                    local_blocks++;
            } else {
                block_debris(hit);
            }
        } else if (hit.kind == hit_player) {
            sound_at(&sound_whack, p.pos, id);
            blood(hit);
            if (local)
                send_record(PACKET_HIT, PacketHit{hit.player_id, uint8_t(hit_code_spade)});
        } else {
            sound_at(&sound_woosh, p.pos, id);
        }
        p.spade_mode = 1;
        p.spade_pending = 1;
        p.spade_time = now;
    } else if (p.buttons & button_bit_secondary) {
        if (!(now - p.spade_time > 1.0f))
            return;
        // The blow lands only if spade_pending was already set. Otherwise this pass just sets it
        // and starts the timer, so the first blow comes over a second later if the button stays
        // held.
        if (p.spade_pending) {
            HitResult hit;
            hitscan_from_player(hit, id, 4.0f);
            if (hit.kind == hit_block) {
                sound_at(&sound_hitground, cell_centre(hit), -1);
                // The column action is sent at once, without the damage counter. A player in the
                // way gets no hit from this swing, only the woosh.
                if (local)
                    send_block_action(block_action_column, int(hit.x), int(hit.y), int(hit.z));
            } else {
                sound_at(&sound_woosh, p.pos, id);
            }
        }
        p.spade_mode = 2;
        p.spade_pending = 1;
        p.spade_time = now;
    }
}

void tool_remote_shot(PlayerRecord& p, int id)
{
    float now = player_now();
    const WeaponInfo& w = weapon_info(p.weapon);
    // Uses the record's own round count and shot time, not the local_ variables, so each remote
    // player is paced separately.
    if (!(p.buttons & button_bit_primary) || !(now - p.last_shot_time > w.shot_delay) || p.magazine_rounds <= 0)
        return;
    p.magazine_rounds--;
    sound_at(weapon_shot_sound(p.weapon), p.pos, id);
    Vec3 d = p.orientation;
    // One ray and one tracer stand for the whole shot, whatever the weapon's pellet count. The
    // spread is drawn here afresh, so the impact shown need not match what the shooter saw.
    weapon_spread(p, d);
    Vec3 origin = shot_origin(p);
    HitResult hit;
    hitscan_all(hit, id, origin, d, 128.0f);
    Vec3 v = weapon_tracer_velocity(d, p);
    weapon_effects.tracer(p.weapon, origin.x, origin.y, origin.z, v.x, v.y, v.z);
    weapon_effects.casing(p);
    // A block hit shows debris only: the damage counter is not touched, so a remote shot never
    // leads to a destroy report from here.
    if (hit.kind == hit_block)
        block_debris(hit);
    else if (hit.kind == hit_player)
        bullet_hit_player(hit);
    p.last_shot_time = now;
}
