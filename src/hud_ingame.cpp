// hud_ingame.cpp - the in-game screen's input: team and weapon menus and the join request,
// tool switching, the block-colour palette and colour sampling, block lines, grenades,
// reloading, the death camera's target, mouse look, the exit confirmation, volume steps
// and the extra keys of the offline map view. Continuous input (movement, held fire) is
// read elsewhere from the held-control table and button_held.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "hud.h"
#include "camera.h"
#include "config.h"
#include "weapon.h"
#include "network.h"
#include "font.h"
#include "texture.h"
#include "window.h"
#include "network_packets.h"
#include "player.h"
#include "log.h"
#include "map.h"
#include "sound.h"

// Turns the key, mouse button, cursor and scroll events of the in-game screen into changes to the
// local player's record, the camera and the packets sent out. The handlers are bound in the
// hud_ingame table at the end and share the variables here. selection_menu is 0 with no menu open,
// 1 for teams and 2 for weapons; while it is not 0 the number keys choose from the menu instead of
// switching tools. Grenades and block lines take two events: the press stores a time or a start
// cell, and the release uses it to build the packet.
int32_t selection_menu;
// Only 0 or 1. While it is 1, mouse look stops and the chat_team key leaves for the server list.
int32_t exit_confirm;
// The team picked before joining, kept until the weapon menu supplies the other half of the join
// request.
uint8_t team_choice;
uint8_t button_held[3];
// Set by a press and cleared by hud_button_read, so a click pressed and released between two reads
// is still seen once.
uint8_t button_pressed[3];
uint8_t line_active;
// Holds a valid cell only while line_active is 1.
int32_t line_start[3];
double cursor_last[2];
uint8_t countdown_beep = 255;

static constexpr uint32_t chat_red = 255;


// --- pure rules ---

int hud_wheel_tool(int tool, double offset, int blocks, int ammunition, int grenades)
{
    // Without this a zero offset would count as the positive direction and change the tool.
    if (offset == 0)
        return tool;
    // A negative offset moves to the next higher tool number, a positive one to the next lower.
    int d = offset < 0 ? 1 : -1;
    int c = tool + d;
    if (c == -1)
        c = tool_kind_grenade;
    // The three checks run in sequence, so a step that skips one empty tool can land on the next
    // and be moved again. The wrap to the spade comes last because skipping grenades upwards also
    // runs past the end.
    if (c == tool_kind_block && blocks == 0)
        c += d;
    if (c == tool_kind_gun && ammunition == 0)
        c += d;
    if (c == tool_kind_grenade && grenades == 0)
        c += d;
    if (c > tool_kind_grenade)
        c = tool_kind_spade;
    return c;
}

// Returns the first match in row order and needs an exact colour. Without a match, x and y are
// left unwritten, so callers must test the result before using them.
bool hud_palette_find(uint32_t color, int* x, int* y)
{
    for (int row = 0; row < 8; row++)
        for (int column = 0; column < 8; column++)
            if (texture_palette_color(column, row) == color) {
                *x = column;
                *y = row;
                return true;
            }
    return false;
}

uint32_t hud_palette_step(uint32_t color, int control)
{
    int x, y;
    // A sampled colour is often not in the palette and has no neighbours there, so the first step
    // from it goes to column 3 of row 0, whichever key was used.
    if (!hud_palette_find(color, &x, &y))
        return texture_palette_color(3, 0);
    // Adding 7 and masking with 7 is one step back with wrap-around: column 0 gives 7, and column
    // 5 gives 12 & 7 = 4.
    if (control == cube_color_left)
        x = (x + 7) & 7;
    else if (control == cube_color_right)
        x = (x + 1) & 7;
    else if (control == cube_color_up)
        y = (y + 7) & 7;
    else if (control == cube_color_down)
        y = (y + 1) & 7;
    return texture_palette_color(x, y);
}

// Stepping is bounded by one full turn: with nobody to follow, the target stays.
int hud_follow_step(int current, int direction)
{
    int id = current;
    for (int i = 0; i < 256; i++) {
        // The added 256 keeps the sum from going negative: from 0 with direction -1 it is 255. The
        // 256th pass is back at the current id, so that one is tested last.
        id = (id + direction + 256) & 255;
        if (player_can_follow(player_table[id]))
            return id;
    }
    return current;
}

// --- helpers ---

static PlayerRecord& local_player()
{
    return player_table[local_player_id];
}

static float now()
{
    return player_now();
}

// Packs red into the lowest byte, then green, then blue, so 255, 128, 0 becomes 0x0080FF. Palette
// lookups compare against this word, so set_block_color must unpack it in the same order.
static uint32_t block_color_word(const PlayerRecord& p)
{
    return uint32_t(p.block_color[0]) | uint32_t(p.block_color[1]) << 8 | uint32_t(p.block_color[2]) << 16;
}

static void set_block_color(PlayerRecord& p, uint32_t color)
{
    p.block_color[0] = color & 0xFF;
    p.block_color[1] = (color >> 8) & 0xFF;
    p.block_color[2] = (color >> 16) & 0xFF;
}

static void record_tool_change(PlayerRecord& p)
{
    // Both timers restart together, and the toolbar is shown again. While it is visible, a right
    // click cannot turn on the gun's secondary button.
    p.tool_switch_time = now();
    p.toolbar_time = now();
    p.toolbar_visible = 1;
}

// The join request, sent from the menus while network_joined is still false. It carries the local
// block colour and the name from the settings, cut to fit the message field.
static void send_existing_player(uint8_t team, uint8_t weapon)
{
    const PlayerRecord& p = local_player();
    PacketExistingPlayer message;
    message.player_id = local_player_id;
    message.team = team;
    message.weapon = weapon;
    message.tool = tool_kind_gun;
    message.kills = 0;
    message.red = p.block_color[0];
    message.green = p.block_color[1];
    message.blue = p.block_color[2];
    snprintf(message.name, sizeof message.name, "%s", settings.name);
    uint8_t body[packet_body_max];
    hud_send(PACKET_EXISTING_PLAYER, body, packet_encode(message, body));
}

static void send_change_team(uint8_t team)
{
    uint8_t body[packet_body_max];
    hud_send(PACKET_CHANGE_TEAM, body, packet_encode(PacketChangeTeam{local_player_id, team}, body));
}

static void send_change_weapon(uint8_t weapon)
{
    uint8_t body[packet_body_max];
    hud_send(PACKET_CHANGE_WEAPON, body, packet_encode(PacketChangeWeapon{local_player_id, weapon}, body));
}

static void set_color_and_send(uint32_t color)
{
    // The record is written first, since network_send_color is handed no colour. Offline the
    // change stays local.
    set_block_color(local_player(), color);
    if (network_connected)
        network_send_color();
}

static void open_text_input(int mode, const char* initial)
{
    text_input_mode = mode;
    // The initial text is already in the line when typing starts; the command key uses this to
    // begin with a slash.
    snprintf(text_input, sizeof text_input, "%s", initial);
}

// The cell a block would be placed in, when it is one the build tools may use: above the
// two lowest layers and nearer than 5 blocks to the camera.
static const BlockPick* build_pick()
{
    const BlockPick* pick = camera_block_pick(ray_cast_build);
    if (!pick || pick->y <= 1)
        return nullptr;
    float dx = camera_x - float(pick->x), dy = camera_y - float(pick->y), dz = camera_z - float(pick->z);
    // Compares squares to save the root. The limit itself is refused: offsets of 3, 4 and 0 give
    // 25 and return null. The distance runs to the cell's whole-number coordinates, not to its
    // middle.
    if (dx * dx + dy * dy + dz * dz >= 25.0f)
        return nullptr;
    return pick;
}

// --- handlers ---

// Captures the cursor and starts mouse look from where the cursor is now, so that the first
// movement turns the view by that movement, not by the way from a position seen long ago.
static void capture_cursor()
{
    // The mode is changed before the position is read, so cursor_last holds what the captured
    // cursor reports.
    hud_cursor_mode(cursor_captured);
    hud_cursor_position(&cursor_last[0], &cursor_last[1]);
}

static void ingame_enter()
{
    // Text entry or an open exit question from an earlier visit must not swallow the first keys or
    // block mouse look.
    text_input_mode = text_input_mode_off;
    exit_confirm = 0;
    capture_cursor();
}

// Before joining, the choice takes two calls: the second key in the team menu stores team 1 and
// opens menu 2, then the first key there sends the join with team 1 and weapon 0. Once joined,
// either menu sends its own change packet and closes.
static void menu_choice(int control)
{
    int choice = control - tool_1;
    if (selection_menu == 1) {
        uint8_t team = choice == 2 ? team_spectator : uint8_t(choice);
        if (network_joined) {
            send_change_team(team);
            selection_menu = 0;
            return;
        }
        team_choice = team;
        // A spectator skips the weapon menu, so the join goes out at once with the rifle filling
        // the weapon field.
        if (team == team_spectator) {
            send_existing_player(team_spectator, weapon_rifle);
            selection_menu = 0;
        } else {
            selection_menu = 2;
        }
        return;
    }
    if (network_joined)
        send_change_weapon(uint8_t(choice));
    else
        send_existing_player(team_choice, uint8_t(choice));
    selection_menu = 0;
}

// The step labels form one chain of tests, and each goto decides which later tests a handled key
// may still meet. Moving a block or changing a jump target therefore alters what a control does
// when it appears in more than one test.
static void ingame_key(int control, int action, int mods, int key)
{
    // While a line is being typed, the chat gets the event with its action untouched, before the
    // release test, and no game control reacts.
    if (text_input_mode != text_input_mode_off) {
        chat_line_key(control, action, mods, key);
        return;
    }
    // Game controls act on release only; press and repeat events end here.
    if (action != key_release)
        return;
    PlayerRecord& p = local_player();

    if (control == quit_game) {
        exit_confirm = 1 - exit_confirm;
        if (exit_confirm)
            hud_cursor_mode(cursor_visible);
        else
            capture_cursor();
        goto step4;
    }
    if (!network_connected) {
        // Offline, the four camera keys select modes 0 to 3 directly.
        if (control >= camera_1 && control <= camera_4) {
            camera_mode = uint8_t(control - camera_1);
            goto step4;
        }
        if (control == sneak) {
            log_debug("%f,%f,%f,%f,%f", camera_x, camera_y, camera_z, camera_yaw, camera_pitch);
            // Offline, puts the player at the middle of the 512 by 512 columns, at height 63.
            p.pos = {256.0f, 63.0f, 256.0f};
            goto step6;
        }
        goto step4;
    }
    // A spectator following a player flies freely again with the jump key.
    if (control == jump && camera_mode == camera_mode_follow && p.team == team_spectator) {
        camera_mode = camera_mode_free;
        goto step4;
    }
    if (control == volume_up || control == volume_down) {
        settings.volume += control == volume_up ? 1 : -1;
        // The setting stays between 0 and 10 and the gain is a tenth of it, so 7 gives 0.7.
        // Clamping comes before the gain is computed, or a step past the end would push it outside
        // 0 to 1.
        if (settings.volume > 10)
            settings.volume = 10;
        if (settings.volume < 0)
            settings.volume = 0;
        config_master_gain = float(settings.volume) * 0.1f;
        sound_volume(config_master_gain);
        char line[32];
        snprintf(line, sizeof line, "Volume: %i", settings.volume);
        chat_add(0, chat_red, line);
        // Kept for the next start, like a volume applied on the settings screen.
        if (!hud_config_save())
            log_warn("Could not save the volume in config.ini");
        goto step5;
    }
step4:
    if (control == chat_command) {
        open_text_input(text_input_mode_text, "/");
        goto step7;
    }
step5:
    if (control == chat_global) {
        open_text_input(text_input_mode_text, "");
        goto step6;
    }
    if (exit_confirm == 1 && control == answer_no) {
        exit_confirm = 0;
        capture_cursor();
        goto step6;
    }
    if (control == chat_team) {
        // With the exit question open, the team chat key is the yes answer. It returns at once
        // because the screen has been changed.
        if (exit_confirm == 1) {
            hud_change(&hud_serverlist);
            return;
        }
        open_text_input(text_input_mode_team, "");
        goto step7;
    }
step6:
    // Palette steps need the block tool and reloading needs the gun, both in first person. Each
    // jumps past the other once handled.
    if (camera_mode == camera_mode_first_person) {
        if (control >= cube_color_up && control <= cube_color_right && p.tool == tool_kind_block) {
            set_color_and_send(hud_palette_step(block_color_word(p), control));
            goto step7;
        }
        if (control == reload && p.tool == tool_kind_gun) {
            weapon_reload();
            goto step7;
        }
    }
step7:
    if (selection_menu != 0)
        goto step9;
    if (camera_mode == camera_mode_first_person && control >= tool_1 && control <= tool_4) {
        int tool = control - tool_1;
        // Choosing the tool already in hand returns before the sound and the timers, so it does
        // not bring the toolbar back.
        if (p.tool == tool)
            return;
        p.tool = uint8_t(tool);
        sound_create(nullptr, true, &sound_switch, 0, 0, 0);
        record_tool_change(p);
    }
    if (control == change_team) {
        selection_menu = 1;
        return;
    }
    if (control == change_weapon) {
        selection_menu = 2;
        return;
    }
    goto step10;
step9:
    if (control >= tool_1 && control <= tool_3) {
        menu_choice(control);
        return;
    }
    if ((selection_menu == 1 && control == change_team) || (selection_menu == 2 && control == change_weapon)) {
        // Connected but not yet joined, the menu stays open, because a menu choice is what sends
        // the join request.
        if (!(network_connected && !network_joined))
            selection_menu = 0;
        return;
    }
step10:
    // Also reached with a menu open, when the key was neither a choice nor the one that closes the
    // menu.
    if (control == cube_color_sample && p.tool == tool_kind_block) {
        record_tool_change(p);
        const BlockPick* pick = camera_block_pick(ray_cast_hit);
        uint32_t color;
        if (pick) {
            // The low 24 bits of the cell are its colour; the mask drops the rest. With no block
            // under the aim the fog colour is sampled, each part cut to a whole byte, so 0.5
            // becomes 127.
            color = uint32_t(map_cell_get(pick->x, pick->y, pick->z)) & 0xFFFFFF;
        } else {
            color = uint32_t(int(fog_color[0] * 255)) | uint32_t(int(fog_color[1] * 255)) << 8 |
                    uint32_t(int(fog_color[2] * 255)) << 16;
        }
        set_color_and_send(color);
    }
}

static void throw_grenade(PlayerRecord& p)
{
    local_grenades--;
    // The time since the press is taken off a three second fuse: held for 1.2 seconds, the grenade
    // has 1.8 left. The caller has already checked that a grenade remains, so the count cannot go
    // below zero.
    float held = now() - p.primary_time;
    PacketGrenade message;
    message.player_id = local_player_id;
    message.pos = frame_position_to_wire(p.pos);
    if (held < 3.0f) {
        message.fuse = 3.0f - held;
        message.velocity = frame_direction_to_wire(Vec3{p.orientation.x + p.velocity.x, p.orientation.y + p.velocity.y,
                                                         p.orientation.z + p.velocity.z});
    }
    // The thrower's own grenade comes from the same handler as everyone else's.
    uint8_t packet[1 + packet_body_max];
    // The local handler needs the packet type in front of the body, while hud_send takes the type
    // separately. One buffer serves both, with the body starting at the second byte.
    packet[0] = PACKET_GRENADE;
    size_t length = packet_encode(message, packet + 1);
    hud_send(PACKET_GRENADE, packet + 1, length);
    network_dispatch(packet, 1 + length);
    p.tool_lock_time = now();
}

static void place_block_line(PlayerRecord& p)
{
    const BlockPick* pick = build_pick();
    if (!pick)
        return;
    PacketBlockLine message;
    message.player_id = local_player_id;
    message.start = frame_block_to_wire(Vec3i{line_start[0], line_start[1], line_start[2]});
    message.end = frame_block_to_wire(Vec3i{pick->x, pick->y, pick->z});
    // Only the cell count is wanted, so no output array is passed. It is taken between the
    // converted end points, the same ones that are sent.
    int n = map_voxel_line(message.start.x, message.start.y, message.start.z, message.end.x, message.end.y,
                           message.end.z, nullptr);
    // A line costs one block per cell and is sent whole or not at all: with 10 blocks, a line of 4
    // leaves 6, and a line of 12 sends nothing. The tool lock starts in both cases.
    if (n <= int(local_blocks)) {
        uint8_t body[packet_body_max];
        hud_send(PACKET_BLOCK_LINE, body, packet_encode(message, body));
        local_blocks = uint8_t(local_blocks - n);
    }
    p.tool_lock_time = now();
}

static void follow_nearest()
{
    int best = -1;
    float best_distance = 0;
    for (int id = 0; id < 256; id++) {
        const PlayerRecord& q = player_table[id];
        // The current target is skipped, so a call moves to another living player if there is one
        // and otherwise changes nothing.
        if (id == camera_follow_id || !q.alive || !player_can_follow(q))
            continue;
        float dx = q.pos.x - camera_x, dy = q.pos.y - camera_y, dz = q.pos.z - camera_z;
        float d = dx * dx + dy * dy + dz * dz;
        if (best < 0 || d < best_distance) {
            best = id;
            best_distance = d;
        }
    }
    if (best >= 0)
        camera_follow_id = best;
}

// Reading consumes the latched press but not the held state, so a second read reports true only if
// the button is still down.
bool hud_button_read(int button)
{
    if (button < mouse_left || button > mouse_right)
        return false;
    bool down = button_held[button] || button_pressed[button];
    button_pressed[button] = 0;
    return down;
}

void hud_button_forget()
{
    // Drops clicks not yet read; buttons still held down stay held.
    memset(button_pressed, 0, sizeof button_pressed);
}

// A joined spectator in free flight: a click follows a player, as the death camera does.
static bool spectator_flying()
{
    return network_joined && camera_mode == camera_mode_free && local_player().team == team_spectator;
}

static void follow_from_free_flight(int direction)
{
    int id = hud_follow_step(camera_follow_id, direction);
    // hud_follow_step returns the old id when nobody qualifies, so the result is tested again
    // before the camera leaves free flight.
    if (!player_can_follow(player_table[id]))
        return;
    camera_follow_id = id;
    camera_mode = camera_mode_follow;
}

static void ingame_mouse_button(int button, int action, int)
{
    if (button < mouse_left || button > mouse_right)
        return;
    button_held[button] = action == action_press ? 1 : 0;
    // Latched in first person only, so a click that picks a player to follow is not read later as
    // a tool action.
    if (action == action_press && camera_mode == camera_mode_first_person)
        button_pressed[button] = 1;
    PlayerRecord& p = local_player();

    if (button == mouse_left) {
        // Start of the hold, from which throw_grenade works out the remaining fuse.
        if (action == action_press)
            p.primary_time = now();
        // Tested on press and on release alike, so a release throws only if the grenade is still
        // in hand, one is left and half a second has passed since the tool lock began.
        if (camera_mode == camera_mode_first_person && p.tool == tool_kind_grenade && local_grenades > 0
            && now() - p.tool_lock_time >= 0.5f) {
            if (action == action_press) {
                sound_create(nullptr, true, &sound_pin, 0, 0, 0);
                p.primary_time = now();
            } else if (action == action_release) {
                throw_grenade(p);
            }
        }
        if (action == action_press && camera_mode == camera_mode_first_person && p.tool == tool_kind_gun) {
            // A press with the gun breaks off a running reload before the empty magazine is looked
            // at.
            if (weapon_is_reloading())
                weapon_reload_interrupt();
            if (local_magazine == 0 && now() - p.tool_lock_time >= 0.5f) {
                sound_create(nullptr, true, &sound_empty, 0, 0, 0);
                hud_notice("RELOAD", 0.4f);
            }
        }
        if (action == action_press && camera_mode == camera_mode_follow)
            camera_follow_id = hud_follow_step(camera_follow_id, -1);
        else if (action == action_press && spectator_flying())
            follow_from_free_flight(-1);
        return;
    }

    if (button == mouse_right) {
        if (action == action_press) {
            if (p.tool == tool_kind_gun) {
                // Each press toggles the secondary bit, but while the toolbar is visible it is
                // cleared again, so aiming cannot start until the toolbar has gone.
                p.buttons ^= button_bit_secondary;
                if (p.toolbar_visible)
                    p.buttons &= ~button_bit_secondary;
            }
            // Cleared before the new pick, so a press that finds no usable cell leaves no old
            // start for the release to build from.
            line_active = 0;
            if (p.tool == tool_kind_block && now() - p.tool_lock_time >= 0.5f) {
                if (const BlockPick* pick = build_pick()) {
                    line_active = 1;
                    line_start[0] = pick->x;
                    line_start[1] = pick->y;
                    line_start[2] = pick->z;
                }
            }
            p.secondary_time = now();
            if (camera_mode == camera_mode_follow)
                camera_follow_id = hud_follow_step(camera_follow_id, 1);
            else if (spectator_flying())
                follow_from_free_flight(1);
            return;
        }
        // Switching away from the block tool before the release drops the line, since the flag is
        // cleared either way.
        if (line_active == 1 && action == action_release && p.tool == tool_kind_block)
            place_block_line(p);
        line_active = 0;
        return;
    }

    if (action == action_press && camera_mode == camera_mode_follow)
        follow_nearest();
}

static void ingame_cursor(double x, double y)
{
    // cursor_last is not updated here; capture_cursor reads it afresh when the question closes.
    if (exit_confirm == 1)
        return;
    int dx = int(x - cursor_last[0]);
    int dy = int(y - cursor_last[1]);
    cursor_last[0] = x;
    cursor_last[1] = y;
    const PlayerRecord& p = local_player();
    bool aiming = camera_mode == camera_mode_first_person && p.tool == tool_kind_gun && (p.buttons & button_bit_secondary);
    // Aiming halves the turn rate. With a sensitivity of 5, a movement of 10 turns the view by
    // 0.02, or by 0.01 when aiming.
    float g = aiming ? 0.5f : 1.0f;
    camera_yaw -= g * settings.mouse_sensitivity * 0.0004f * float(dx);
    camera_pitch += g * settings.mouse_sensitivity * 0.0004f * float(dy);
    camera_clamp_angles();
}

static void ingame_scroll(double offset)
{
    if (camera_mode != camera_mode_first_person || offset == 0)
        return;
    PlayerRecord& p = local_player();
    // Magazine and reserve are added, so a gun with an empty magazine can still be selected while
    // there are rounds to reload.
    p.tool = uint8_t(hud_wheel_tool(p.tool, offset, local_blocks, local_magazine + local_reserve, local_grenades));
    sound_create(nullptr, true, &sound_switch, 0, 0, 0);
    record_tool_change(p);
}

void hud_ingame_render_2d(float scale_x, float scale_y);
void hud_ingame_render_3d();

Hud hud_ingame = {
    .on_enter = ingame_enter,
    .render_3d = hud_ingame_render_3d,
    .render_2d = hud_ingame_render_2d,
    .on_key = ingame_key,
    .on_cursor = ingame_cursor,
    .on_mouse_button = ingame_mouse_button,
    .on_scroll = ingame_scroll,
    .draw_world = 1,
};
