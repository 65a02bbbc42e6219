// server_intake.cpp - every client message goes through one table: its id selects a handler,
// and the table says what the message needs before the handler runs (the map question pending,
// a joined sender, the sender's own slot in its first byte). Each check that fails drops the
// message with a log line and a count.
#include "log.h"
#include "server_internal.h"

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// One received message.
struct Intake {
    Server* server;
    int slot;
    ServerClient& client;
    uint8_t id;
    const uint8_t* data; // the whole message, id first (for relaying)
    size_t size;
    const uint8_t* body;
    size_t body_size;
};

void drop(const Intake& in, const char* why)
{
    server_drop(in.server, in.slot, why, in.id, in.size);
}

// The record starts value-initialised, so a field the decoder does not reach holds its default
// rather than leftovers of the stack.
template <typename Record>
Record decode(const Intake& in)
{
    Record record{};
    packet_decode(in.body, in.body_size, &record); // the table's bounds cover the fixed fields
    return record;
}

// Relays a message to every other client that has the map.
void relay(const Intake& in)
{
    server_broadcast(in.server, in.data, in.size, ClientStage::ready, in.slot);
}

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool block_inside(Vec3i b) { return server_map_inside(b.x, b.y, b.z); }

// Names are cut to 15 bytes, unprintable bytes become '?', an empty name becomes "Deuce".
void clean_name(const char* in, char* out, size_t capacity)
{
    // capacity must be at least 1: the loop keeps one byte free for the terminator, so 16 bytes
    // hold 15 characters.
    size_t n = 0;
    for (const char* p = in; *p && n + 1 < capacity; p++, n++)
        out[n] = (*p >= 32 && *p < 127) ? *p : '?';
    out[n] = 0;
    if (n == 0)
        snprintf(out, capacity, "Deuce");
}

// Leaving awaiting_cached at once makes a second answer fail the table's map_question check, so
// one question starts one transfer. An answer of 1 skips the chunks; any other value, 0 or 2
// alike, has them sent.
void on_map_cached(const Intake& in)
{
    PacketMapCached cached = decode<PacketMapCached>(in);
    log_info("slot %d: map cached %u", in.slot, unsigned(cached.cached));
    in.client.stage = ClientStage::ready;
    server_send_map_and_state(in.server, in.slot, cached.cached != 1);
}

void on_handshake_return(const Intake& in)
{
    uint8_t token[4];
    // The token is expected lowest byte first, and the shifts make that independent of the host's
    // byte order: 0x11223344 must come back as 44 33 22 11.
    for (int i = 0; i < 4; i++)
        token[i] = uint8_t(in.client.handshake_token >> (8 * i));
    // The size test comes first so that memcmp stays within the body. The result changes only the
    // log line: a wrong payload neither drops the message nor touches the client's stage.
    bool match = in.body_size == 4 && memcmp(in.body, token, 4) == 0;
    if (server_log_allowed(in.server, in.slot, "handshake answered", 1))
        log_info("slot %d: handshake answered%s", in.slot, match ? "" : " with a wrong payload");
}

void on_version_send(const Intake& in)
{
    char text[65];
    // The body is an identifier, three version bytes and text without a terminator. This relies on
    // the size bounds applied in server_intake: under 4 bytes the unsigned subtraction would wrap,
    // over 68 the text and its terminator would not fit.
    size_t n = in.body_size - 4;
    memcpy(text, in.body + 4, n);
    text[n] = 0;
    for (size_t i = 0; i < n; i++)
        if (text[i] < 32 || text[i] > 126)
            text[i] = '?';
    uint8_t identifier = in.body[0];
    if (server_log_allowed(in.server, in.slot, "client version", 1))
        log_info("slot %d: client '%c' %u.%u.%u %s", in.slot, identifier >= 32 && identifier < 127 ? identifier : '?',
             unsigned(in.body[1]), unsigned(in.body[2]), unsigned(in.body[3]), text);
}

void on_join(const Intake& in)
{
    PacketExistingPlayer join = decode<PacketExistingPlayer>(in);
    // The table asks only for a connection here, so that this check can tell two refusals apart: a
    // second join, and a join before the map.
    if (in.client.stage != ClientStage::ready) {
        drop(in, in.client.stage == ClientStage::joined ? "already joined" : "map not sent yet");
        return;
    }
    if ((join.team > 1 && join.team != team_spectator) || join.weapon > weapon_shotgun) {
        drop(in, "bad team or weapon");
        return;
    }
    ServerClient& c = in.client;
    c.team = c.next_team = join.team;
    c.weapon = c.next_weapon = join.weapon;
    c.color[0] = join.red, c.color[1] = join.green, c.color[2] = join.blue;
    clean_name(join.name, c.name, sizeof c.name);
    // Runs after the cleaning, which can make different names equal: two empty names both come out
    // as "Deuce".
    server_name_unique(in.server, in.slot, c.name, sizeof c.name);
    c.stage = ClientStage::joined;
    log_info("slot %d: %s joined team %u with weapon %u", in.slot, c.name, unsigned(c.team), unsigned(c.weapon));
    match_spawn(in.server, in.slot);
}

void on_position(const Intake& in)
{
    PacketPositionData p = decode<PacketPositionData>(in);
    if (!finite(p.pos)) {
        drop(in, "not a number");
        return;
    }
    // Every report, numbered from 1: a watcher sees what the server heard and when (a client
    // reports once a second; a flood of reports is not written out).
    uint32_t number = ++in.client.position_reports;
    // The counter also rises for reports that are not logged, so a gap in the printed numbers
    // shows how many were held back.
    if (server_log_allowed(in.server, in.slot, "position report", 10))
        log_info("slot %d: position report %u at %.1f %.1f %.1f", in.slot, number, p.pos.x,
             p.pos.y, p.pos.z);
    match_position_report(in.server, in.slot, p.pos);
}

void on_orientation(const Intake& in)
{
    PacketOrientationData o = decode<PacketOrientationData>(in);
    float length = std::sqrt(o.orientation.x * o.orientation.x + o.orientation.y * o.orientation.y +
                             o.orientation.z * o.orientation.z);
    // The negated range test also refuses an infinite length, as when huge finite components
    // overflow on squaring. Zero is refused too, so the division below has no zero divisor.
    if (!finite(o.orientation) || !(length > 0.5f && length < 1.5f)) {
        drop(in, "not a unit vector");
        return;
    }
    ServerClient& c = in.client;
    if (c.orientation_reports++ == 0)
        log_info("slot %d: first orientation report", in.slot);
    // Small errors of length are scaled out: (0, 0, 1.2) is kept as (0, 0, 1). The client record
    // keeps the wire-frame vector, the body gets it converted.
    c.orientation = {o.orientation.x / length, o.orientation.y / length, o.orientation.z / length};
    c.body.orientation = frame_direction_from_wire(c.orientation);
}

void on_input(const Intake& in)
{
    PacketInputData input = decode<PacketInputData>(in);
    match_input(in.server, in.slot, input.keys);
    relay(in);
}

void on_weapon_input(const Intake& in)
{
    PacketWeaponInput input = decode<PacketWeaponInput>(in);
    match_weapon_input(in.server, in.slot, input.input & button_bits_all);
    relay(in);
}

// A hit goes to the match alone and is not relayed; a refusal comes back as false with the reason
// for the log.
void on_hit(const Intake& in)
{
    PacketHit hit = decode<PacketHit>(in);
    const char* why = "";
    if (!match_hit(in.server, in.slot, hit, &why))
        drop(in, why);
}

void on_set_tool(const Intake& in)
{
    PacketSetTool tool = decode<PacketSetTool>(in);
    if (tool.tool > tool_kind_grenade) {
        drop(in, "no such tool");
        return;
    }
    match_tool(in.server, in.slot, tool.tool);
    relay(in);
}

void on_set_color(const Intake& in)
{
    PacketSetColor color = decode<PacketSetColor>(in);
    in.client.color[0] = color.red, in.client.color[1] = color.green, in.client.color[2] = color.blue;
    relay(in);
}

void on_grenade(const Intake& in)
{
    PacketGrenade g = decode<PacketGrenade>(in);
    // Ordered comparisons with NaN are false, so it could pass a range check written as "too
    // large"; it is stopped before the match looks at the numbers.
    if (!finite(g.pos) || !finite(g.velocity) || !std::isfinite(g.fuse)) {
        drop(in, "not a number");
        return;
    }
    const char* why = "";
    if (!match_grenade(in.server, in.slot, g, &why)) {
        drop(in, why);
        return;
    }
    relay(in);
}

void on_weapon_reload(const Intake& in)
{
    const char* why = "";
    if (!match_reload(in.server, in.slot, &why)) {
        drop(in, why);
        return;
    }
    relay(in);
}

void on_block_action(const Intake& in)
{
    PacketBlockAction action = decode<PacketBlockAction>(in);
    // Clients may send actions 0 to 2; server_map_block_action also knows 3, the cube of 27 cells.
    // The block must lie inside even for action 2, which the map itself would accept one cell
    // outside.
    if (action.action > 2 || !block_inside(action.block)) {
        drop(in, "bad action or block outside the map");
        return;
    }
    const char* why = "";
    if (!match_block_action(in.server, in.slot, action, &why)) {
        drop(in, why);
        return;
    }
    log_info("slot %d: block action %u at %d %d %d", in.slot, unsigned(action.action), action.block.x,
             action.block.y, action.block.z);
    // The -1 excepts nobody: unlike with relay, the sender also gets its accepted edit back.
    server_broadcast(in.server, in.data, in.size, ClientStage::ready, -1);
}

void on_block_line(const Intake& in)
{
    // Ends may lie outside the map: the line is built up to the map's edge, on every client
    // as here.
    PacketBlockLine line = decode<PacketBlockLine>(in);
    const char* why = "";
    if (!match_block_line(in.server, in.slot, line, &why)) {
        drop(in, why);
        return;
    }
    server_broadcast(in.server, in.data, in.size, ClientStage::ready, -1);
}

void on_chat(const Intake& in)
{
    PacketChatMessage chat = decode<PacketChatMessage>(in);
    if (chat.chat_type > 1) {
        drop(in, "clients may not send system lines");
        return;
    }
    // The cast keeps bytes from 128 up: as a signed char they would be negative and be blanked
    // like control characters.
    for (char* p = chat.text; *p; p++)
        if (static_cast<unsigned char>(*p) < 32 || *p == 127)
            *p = ' ';
    ServerClient& c = in.client;
    // There is no drop call here, since server_chat_allowed counts the refused line itself.
    if (!server_chat_allowed(in.server, in.slot, in.id, in.size))
        return;
    // A login's password is never written out.
    bool login = strncmp(chat.text, "/login", 6) == 0 && (chat.text[6] == ' ' || chat.text[6] == 0);
    log_info("chat from slot %d (%s): %s", in.slot, c.name, login ? "/login (password not logged)" : chat.text);
    // A line starting with a slash is not passed on as chat. The admin commands are tried first,
    // and what they do not take goes to the match.
    if (chat.text[0] == '/') {
        if (!server_admin_command(in.server, in.slot, chat.text, int64_t(time(nullptr))))
            match_command(in.server, in.slot, chat.text);
        return;
    }
    uint8_t message[1 + packet_body_max];
    message[0] = PACKET_CHAT_MESSAGE;
    // Encoded anew because the text was changed above: relaying the received bytes would send the
    // control characters on. The + 1 counts the id byte.
    size_t out = packet_encode(chat, message + 1, false) + 1;
    for (int other = 0; other < server_slots; other++) {
        const ServerClient& o = in.server->clients[other];
        if (o.stage < ClientStage::ready || o.stage == ClientStage::awaiting_cached)
            continue;
        // Type 1 reaches only joined clients of the sender's team, type 0 everyone with the map.
        // The sender is not excepted, so it gets its own line back.
        if (chat.chat_type == 1 && (o.stage != ClientStage::joined || o.team != c.team))
            continue;
        server_send(in.server, other, message, out);
    }
}

void on_change(const Intake& in)
{
    PacketChangeTeam change = decode<PacketChangeTeam>(in); // both records: a player id and one byte
    bool team = in.id == PACKET_CHANGE_TEAM;
    // In a weapon message change.team holds the weapon, and 0 to 2 pass. In a team message 0, 1
    // and team_spectator pass.
    if (team ? (change.team > 1 && change.team != team_spectator) : change.team > 2) {
        drop(in, "bad team or weapon");
        return;
    }
    match_change_team_or_weapon(in.server, in.slot, team, change.team);
}

enum class Need : uint8_t { connected, map_question, joined };

struct IntakeRule {
    void (*handler)(const Intake&) = nullptr;
    Need need = Need::connected;
    bool names_sender = false; // the first body byte must be the sender's own slot
};

// Filled at compile time. An id without a line here keeps a null handler and is refused by
// server_intake, so a new client message needs an entry here and non-zero bounds from
// packet_client_body_bounds.
constexpr std::array<IntakeRule, packet_id_count> intake_rules = [] {
    std::array<IntakeRule, packet_id_count> t{};
    t[PACKET_MAP_CACHED] = {on_map_cached, Need::map_question, false};
    t[PACKET_HANDSHAKE_RETURN] = {on_handshake_return, Need::connected, false};
    t[PACKET_VERSION_SEND] = {on_version_send, Need::connected, false};
    t[PACKET_EXISTING_PLAYER] = {on_join, Need::connected, true};
    t[PACKET_POSITION_DATA] = {on_position, Need::joined, false};
    t[PACKET_ORIENTATION_DATA] = {on_orientation, Need::joined, false};
    t[PACKET_INPUT_DATA] = {on_input, Need::joined, true};
    t[PACKET_WEAPON_INPUT] = {on_weapon_input, Need::joined, true};
    t[PACKET_HIT] = {on_hit, Need::joined, false};
    t[PACKET_GRENADE] = {on_grenade, Need::joined, true};
    t[PACKET_SET_TOOL] = {on_set_tool, Need::joined, true};
    t[PACKET_SET_COLOR] = {on_set_color, Need::joined, true};
    t[PACKET_BLOCK_ACTION] = {on_block_action, Need::joined, true};
    t[PACKET_BLOCK_LINE] = {on_block_line, Need::joined, true};
    t[PACKET_CHAT_MESSAGE] = {on_chat, Need::joined, true};
    t[PACKET_WEAPON_RELOAD] = {on_weapon_reload, Need::joined, true};
    t[PACKET_CHANGE_TEAM] = {on_change, Need::joined, true};
    t[PACKET_CHANGE_WEAPON] = {on_change, Need::joined, true};
    return t;
}();

} // namespace

// The order of the checks matters, as each makes a later step possible: the slot is checked before
// it is used as an index, an empty message is ruled out before the id is read, and the size is
// checked before the body is touched.
void server_intake(Server* server, int slot, const uint8_t* data, size_t size)
{
    if (slot < 0 || slot >= server_slots || server->clients[slot].stage == ClientStage::free)
        return;
    if (size == 0) {
        server_drop(server, slot, "empty", 0, 0);
        return;
    }
    // Makes the server's map the grid that map reads use while the handler runs; the destructor
    // puts the earlier grid back on every return below.
    ServerMapUse use(&server->map);
    ServerClient& c = server->clients[slot];
    Intake in{server, slot, c, data[0], data, size, data + 1, size - 1};
    BodyBounds bounds = packet_client_body_bounds(in.id);
    // The id is a byte sent by the client and may lie beyond the table, so it is compared with the
    // size before indexing.
    const IntakeRule* rule = in.id < intake_rules.size() ? &intake_rules[in.id] : nullptr;
    if (bounds.max == 0 || !rule || !rule->handler) {
        drop(in, "not a client message");
        return;
    }
    if (in.body_size < bounds.min || in.body_size > bounds.max) {
        drop(in, in.body_size < bounds.min ? "too short" : "too long");
        return;
    }
    if (rule->need == Need::map_question && c.stage != ClientStage::awaiting_cached) {
        drop(in, "no map question pending");
        return;
    }
    if (rule->need == Need::joined && c.stage != ClientStage::joined) {
        drop(in, "not joined");
        return;
    }
    // An entry with names_sender set needs a minimum body of at least one byte, or this would read
    // past the end.
    if (rule->names_sender && in.body[0] != slot) {
        drop(in, "names another player's slot");
        return;
    }
    rule->handler(in);
}
