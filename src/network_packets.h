// network_packets.h - every game message on the wire: ids, records, and one field list per
// record that drives its encoding, its decoding and its body length. Shared by the client and our server; it holds no state and touches
// no game module, so any thread may use it.
//
// Framing: byte 0 of a message is its id, the body follows with no length field. Numbers are
// little-endian with no gaps (the one exception is the CRC of PacketMapStart, big-endian).
// Colours travel as blue, green, red. Records below hold values in the wire frame (z grows
// downward); the conversions to the client's y-up frame are the frame_* functions.
//
// Decoders take the body (the bytes after the id) and its length. They never read past the
// body and bound every string copy by its destination; a body too short for the fixed fields
// makes the decoder return false and leave the record unspecified. Encoders write the body
// into a caller buffer of at least packet_body_max bytes and return its length.
#pragma once
#include <cstddef>
#include <cstdint>
#include "vec3.h"

enum PacketId : uint8_t {
    PACKET_POSITION_DATA = 0,
    PACKET_ORIENTATION_DATA = 1,
    PACKET_WORLD_UPDATE = 2,
    PACKET_INPUT_DATA = 3,
    PACKET_WEAPON_INPUT = 4,
    PACKET_SET_HP = 5,  // server to client
    PACKET_HIT = 5,     // client to server
    PACKET_GRENADE = 6,
    PACKET_SET_TOOL = 7,
    PACKET_SET_COLOR = 8,
    PACKET_EXISTING_PLAYER = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_MOVE_OBJECT = 11,
    PACKET_CREATE_PLAYER = 12,
    PACKET_BLOCK_ACTION = 13,
    PACKET_BLOCK_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL_ACTION = 16,
    PACKET_CHAT_MESSAGE = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_LEFT = 20,
    PACKET_TERRITORY_CAPTURE = 21,
    PACKET_PROGRESS_BAR = 22,
    PACKET_INTEL_CAPTURE = 23,
    PACKET_INTEL_PICKUP = 24,
    PACKET_INTEL_DROP = 25,
    PACKET_RESTOCK = 26,
    PACKET_FOG_COLOR = 27,
    PACKET_WEAPON_RELOAD = 28,
    PACKET_CHANGE_TEAM = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_MAP_CACHED = 31,      // client to server
    PACKET_HANDSHAKE_INIT = 31,  // server to client
    PACKET_HANDSHAKE_RETURN = 32,
    PACKET_VERSION_GET = 33,
    PACKET_VERSION_SEND = 34,
};
inline constexpr int packet_id_count = 35;

// The largest body anyone sends through a 512-byte send buffer (id byte excluded). Map chunks
// are the one message allowed to be longer; they are never encoded into such a buffer.
inline constexpr size_t packet_body_max = 511;
// Connect data of the two protocol versions the client offers.
inline constexpr uint32_t protocol_version_3 = 3, protocol_version_4 = 4;
// ENet disconnect data the server gives for a refused protocol version.
inline constexpr uint32_t disconnect_reason_wrong_protocol = 3;

// Destination sizes of the decoded strings, terminator included. Longer wire strings are cut.
inline constexpr size_t packet_name_capacity = 32;
inline constexpr size_t packet_team_name_capacity = 11; // 10 wire bytes + terminator
inline constexpr size_t packet_chat_capacity = 256;
inline constexpr size_t packet_map_name_capacity = 64;
inline constexpr int territory_max = 16;
inline constexpr int world_update_entry_max = 256;

struct Vec3i {
    int32_t x = 0, y = 0, z = 0;
};

// Frame conversions at the protocol boundary. Wire positions have z downward, 63 at the bottom
// layer; the client's have y up. Directions flip z without the offset.
Vec3 frame_position_from_wire(Vec3 wire);
Vec3 frame_position_to_wire(Vec3 client);
Vec3 frame_direction_from_wire(Vec3 wire);
Vec3 frame_direction_to_wire(Vec3 client);
Vec3i frame_block_from_wire(Vec3i wire);
Vec3i frame_block_to_wire(Vec3i client);

// One cursor over a received body; every decoder reads through it. A read past the end yields
// zeros and marks the cursor short (every later read is short too), so a list of fields reads
// on to its end and the decoder looks at short_read once.
struct FieldReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool short_read = false;

    void u8(uint8_t& v);
    void i8(int8_t& v);
    void u32(uint32_t& v);
    void i32(int32_t& v);
    void u32_be(uint32_t& v);
    void f32(float& v);
    void vec3f(Vec3& v);
    void vec3i(Vec3i& v);
    // Skips count bytes that are not read.
    void pad(size_t count);
    // A NUL-terminated string, or the rest of the body when no NUL follows; cut to fit dest,
    // always terminated. It is never short: an empty rest is an empty string.
    template <size_t N> void string(char (&dest)[N]) { read_string(dest, N); }
    // Exactly count bytes as a string (a fixed-width field that need not be terminated).
    template <size_t N> void fixed_string(char (&dest)[N], size_t count) { read_fixed_string(dest, count, N); }
    size_t remaining() const { return short_read ? 0 : size - pos; }

    bool take(size_t count);
    void read_string(char* dest, size_t capacity);
    void read_fixed_string(char* dest, size_t count, size_t capacity);
};

// One cursor over a body being written; every encoder writes through it. Writes past capacity
// are dropped and mark it full (done() is then 0: no message at all). A writer without a
// buffer only counts, which is how a list states its body's size.
struct FieldWriter {
    uint8_t* data;
    size_t capacity = packet_body_max;
    size_t pos = 0;
    bool overflow = false;

    void u8(uint8_t v);
    void i8(int8_t v);
    void u32(uint32_t v);
    void i32(int32_t v);
    void u32_be(uint32_t v);
    void f32(float v);
    void vec3f(Vec3 v);
    void vec3i(Vec3i v);
    // count zero bytes where the reader skips.
    void pad(size_t count);
    void bytes(const void* source, size_t count);
    // The text (up to its NUL or the end of its array), then a NUL.
    template <size_t N> void string(const char (&text)[N]) { write_text(text, N, true); }
    // Exactly count bytes: the text, zero-padded or cut.
    template <size_t N> void fixed_string(const char (&text)[N], size_t count) { write_fixed_string(text, N, count); }
    size_t done() const { return overflow ? 0 : pos; }

    bool take(size_t count);
    void write_text(const char* text, size_t text_capacity, bool terminate);
    void write_fixed_string(const char* text, size_t text_capacity, size_t count);
};

// Records in wire order. Ids of players are one byte: every value addresses one of 256 slots.
struct PacketPositionData { Vec3 pos; };
struct PacketOrientationData { Vec3 orientation; };
struct WorldUpdateEntry {
    uint8_t player_id = 0;
    Vec3 pos, orientation;
};
struct PacketWorldUpdate {
    int count = 0;
    bool keyed = false; // false: entry i describes player i
    WorldUpdateEntry entries[world_update_entry_max];
};
struct PacketInputData { uint8_t player_id = 0, keys = 0; };
struct PacketWeaponInput { uint8_t player_id = 0, input = 0; };
struct PacketSetHP {
    uint8_t health = 0, type = 0;
    Vec3 source;
};
struct PacketHit { uint8_t player_id = 0, hit_type = 0; };
struct PacketGrenade {
    uint8_t player_id = 0;
    float fuse = 0;
    Vec3 pos, velocity;
};
struct PacketSetTool { uint8_t player_id = 0, tool = 0; };
struct PacketSetColor { uint8_t player_id = 0, blue = 0, green = 0, red = 0; };
struct PacketExistingPlayer {
    uint8_t player_id = 0, team = 0, weapon = 0, tool = 0;
    uint32_t kills = 0;
    uint8_t blue = 0, green = 0, red = 0;
    char name[packet_name_capacity] = {};
};
struct PacketMoveObject {
    uint8_t object_id = 0, team = 0;
    Vec3 pos;
};
struct PacketCreatePlayer {
    uint8_t player_id = 0, weapon = 0, team = 0;
    Vec3 pos;
    char name[packet_name_capacity] = {};
};
struct PacketBlockAction {
    uint8_t player_id = 0, action = 0;
    Vec3i block;
};
struct PacketBlockLine {
    uint8_t player_id = 0;
    Vec3i start, end;
};

// The bounds of the map format itself. A column of 64 cells lists each cell's colour at
// most once and has at most 65 span headers, 4 bytes each, so no valid map decompresses to
// more than network_map_decompressed_max; no zlib stream of such a map, however poorly
// compressed, is longer than network_map_download_max (zlib's own bound for that size).
// Anything past them is not a map: the client's download ends the connection with a reason,
// and our server refuses to serve it.
inline constexpr size_t network_map_decompressed_max = size_t(512) * 512 * (65 * 4 + 64 * 4);
inline constexpr size_t network_map_download_max = network_map_decompressed_max +
    (network_map_decompressed_max >> 12) + (network_map_decompressed_max >> 14) +
    (network_map_decompressed_max >> 25) + 13;

// Intel of one team in the capture-the-flag record: a carrier while carried (the flag bit in
// intel_flags tells which), a position on the ground otherwise.
struct IntelState {
    uint8_t carrier = 0;
    Vec3 pos;
};
struct CtfState {
    uint8_t team_1_score = 0, team_2_score = 0, capture_limit = 0;
    uint8_t intel_flags = 0; // bit 0: first team's intel carried, bit 1: second team's
    IntelState team_1_intel, team_2_intel;
    Vec3 team_1_base, team_2_base;
};
struct Territory {
    Vec3 pos;
    uint8_t team = 0;
};
struct TcState {
    uint8_t territory_count = 0;
    Territory territories[territory_max];
};
inline constexpr size_t ctf_state_size = 52, tc_state_size = 209;
struct PacketStateData {
    uint8_t player_id = 0;
    uint8_t fog_blue = 0, fog_green = 0, fog_red = 0;
    uint8_t team_1_blue = 0, team_1_green = 0, team_1_red = 0;
    uint8_t team_2_blue = 0, team_2_green = 0, team_2_red = 0;
    char team_1_name[packet_team_name_capacity] = {};
    char team_2_name[packet_team_name_capacity] = {};
    uint8_t gamemode = 0;  // 0 capture the flag, 1 territory control
    bool mode_state_complete = false; // the record of the mode arrived whole
    CtfState ctf;
    TcState tc;
};
struct PacketKillAction { uint8_t victim_id = 0, killer_id = 0, kill_type = 0, respawn_seconds = 0; };
struct PacketChatMessage {
    uint8_t player_id = 0, chat_type = 0;
    char text[packet_chat_capacity] = {};
};
struct PacketMapStart {
    uint32_t size = 0;
    bool extended = false;  // CRC and name present
    uint8_t crc_bytes[4] = {}; // in wire order, most significant first
    uint32_t crc = 0;       // the same bytes as a number
    char name[packet_map_name_capacity] = {};
};
struct PacketPlayerLeft { uint8_t player_id = 0; };
struct PacketTerritoryCapture { uint8_t territory = 0, winning = 0, team = 0; };
struct PacketProgressBar {
    uint8_t territory = 0, team = 0;
    int8_t rate = 0;
    float progress = 0;
};
struct PacketIntelCapture { uint8_t player_id = 0, winning = 0; };
struct PacketIntelPickup { uint8_t player_id = 0; };
struct PacketIntelDrop {
    uint8_t player_id = 0;
    Vec3 pos;
};
struct PacketFogColor { uint8_t unused = 0, blue = 0, green = 0, red = 0; };
struct PacketWeaponReload { uint8_t player_id = 0, magazine = 0, reserve = 0; };
struct PacketChangeTeam { uint8_t player_id = 0, team = 0; };
struct PacketChangeWeapon { uint8_t player_id = 0, weapon = 0; };
struct PacketMapCached { uint8_t cached = 0; };

// The version reply as the client always sends it.
inline constexpr uint8_t version_client_identifier = 0x4B, version_major = 0, version_minor = 1,
                         version_revision = 3;
// Its text names the system the client was built for.
enum class VersionSystem { linux_system, windows_system, macos_system, other_system };
constexpr const char* version_text_for(VersionSystem system)
{
    switch (system) {
    case VersionSystem::linux_system: return "Korvane (Linux)";
    case VersionSystem::windows_system: return "Korvane (Windows)";
    case VersionSystem::macos_system: return "Korvane (macOS)";
    default: return "Korvane (Unknown)";
    }
}
#if defined(_WIN32)
inline constexpr VersionSystem version_system = VersionSystem::windows_system;
#elif defined(__APPLE__)
inline constexpr VersionSystem version_system = VersionSystem::macos_system;
#elif defined(__linux__)
inline constexpr VersionSystem version_system = VersionSystem::linux_system;
#else
inline constexpr VersionSystem version_system = VersionSystem::other_system;
#endif
inline constexpr const char* version_text = version_text_for(version_system);

// ---- one field list per message ----
// Each list names its record's fields in wire order, once; the same list decodes (through a
// FieldReader), encodes (through a FieldWriter) and states the body's size (a FieldWriter
// that only counts). Messages whose layout depends on their length or on a flag have their
// own code below, built from the same cursors.

template <class Io> void packet_fields(Io& io, PacketPositionData& m) { io.vec3f(m.pos); }
template <class Io> void packet_fields(Io& io, PacketOrientationData& m) { io.vec3f(m.orientation); }
template <class Io> void packet_fields(Io& io, PacketInputData& m)
{
    io.u8(m.player_id);
    io.u8(m.keys);
}
template <class Io> void packet_fields(Io& io, PacketWeaponInput& m)
{
    io.u8(m.player_id);
    io.u8(m.input);
}
template <class Io> void packet_fields(Io& io, PacketSetHP& m)
{
    io.u8(m.health);
    io.u8(m.type);
    io.vec3f(m.source);
}
template <class Io> void packet_fields(Io& io, PacketHit& m)
{
    io.u8(m.player_id);
    io.u8(m.hit_type);
}
template <class Io> void packet_fields(Io& io, PacketGrenade& m)
{
    io.u8(m.player_id);
    io.f32(m.fuse);
    io.vec3f(m.pos);
    io.vec3f(m.velocity);
}
template <class Io> void packet_fields(Io& io, PacketSetTool& m)
{
    io.u8(m.player_id);
    io.u8(m.tool);
}
template <class Io> void packet_fields(Io& io, PacketSetColor& m)
{
    io.u8(m.player_id);
    io.u8(m.blue);
    io.u8(m.green);
    io.u8(m.red);
}
// The name runs to its NUL, or to the end of the body when none came.
template <class Io> void packet_fields(Io& io, PacketExistingPlayer& m)
{
    io.u8(m.player_id);
    io.u8(m.team);
    io.u8(m.weapon);
    io.u8(m.tool);
    io.u32(m.kills);
    io.u8(m.blue);
    io.u8(m.green);
    io.u8(m.red);
    io.string(m.name);
}
template <class Io> void packet_fields(Io& io, PacketMoveObject& m)
{
    io.u8(m.object_id);
    io.u8(m.team);
    io.vec3f(m.pos);
}
template <class Io> void packet_fields(Io& io, PacketCreatePlayer& m)
{
    io.u8(m.player_id);
    io.u8(m.weapon);
    io.u8(m.team);
    io.vec3f(m.pos);
    io.string(m.name);
}
template <class Io> void packet_fields(Io& io, PacketBlockAction& m)
{
    io.u8(m.player_id);
    io.u8(m.action);
    io.vec3i(m.block);
}
template <class Io> void packet_fields(Io& io, PacketBlockLine& m)
{
    io.u8(m.player_id);
    io.vec3i(m.start);
    io.vec3i(m.end);
}
template <class Io> void packet_fields(Io& io, PacketKillAction& m)
{
    io.u8(m.victim_id);
    io.u8(m.killer_id);
    io.u8(m.kill_type);
    io.u8(m.respawn_seconds);
}
template <class Io> void packet_fields(Io& io, PacketPlayerLeft& m) { io.u8(m.player_id); }
template <class Io> void packet_fields(Io& io, PacketTerritoryCapture& m)
{
    io.u8(m.territory);
    io.u8(m.winning);
    io.u8(m.team);
}
template <class Io> void packet_fields(Io& io, PacketProgressBar& m)
{
    io.u8(m.territory);
    io.u8(m.team);
    io.i8(m.rate);
    io.f32(m.progress);
}
template <class Io> void packet_fields(Io& io, PacketIntelCapture& m)
{
    io.u8(m.player_id);
    io.u8(m.winning);
}
template <class Io> void packet_fields(Io& io, PacketIntelPickup& m) { io.u8(m.player_id); }
template <class Io> void packet_fields(Io& io, PacketIntelDrop& m)
{
    io.u8(m.player_id);
    io.vec3f(m.pos);
}
template <class Io> void packet_fields(Io& io, PacketFogColor& m)
{
    io.u8(m.unused);
    io.u8(m.blue);
    io.u8(m.green);
    io.u8(m.red);
}
template <class Io> void packet_fields(Io& io, PacketWeaponReload& m)
{
    io.u8(m.player_id);
    io.u8(m.magazine);
    io.u8(m.reserve);
}
template <class Io> void packet_fields(Io& io, PacketChangeTeam& m)
{
    io.u8(m.player_id);
    io.u8(m.team);
}
template <class Io> void packet_fields(Io& io, PacketChangeWeapon& m)
{
    io.u8(m.player_id);
    io.u8(m.weapon);
}
template <class Io> void packet_fields(Io& io, PacketMapCached& m) { io.u8(m.cached); }

// The game-mode records of PacketStateData. Each intel takes 12 bytes: while carried (its flag
// bit, read just before) a carrier id and 11 bytes that are not read, else its ground position.
template <class Io> void intel_fields(Io& io, IntelState& m, bool carried)
{
    if (carried) {
        io.u8(m.carrier);
        io.pad(11);
    } else {
        io.vec3f(m.pos);
    }
}
template <class Io> void packet_fields(Io& io, CtfState& m)
{
    io.u8(m.team_1_score);
    io.u8(m.team_2_score);
    io.u8(m.capture_limit);
    io.u8(m.intel_flags);
    intel_fields(io, m.team_1_intel, (m.intel_flags & 1) != 0);
    intel_fields(io, m.team_2_intel, (m.intel_flags & 2) != 0);
    io.vec3f(m.team_1_base);
    io.vec3f(m.team_2_base);
}
template <class Io> void packet_fields(Io& io, Territory& m)
{
    io.vec3f(m.pos);
    io.u8(m.team);
}
// All 16 territory records travel, whatever the count says.
template <class Io> void packet_fields(Io& io, TcState& m)
{
    io.u8(m.territory_count);
    for (Territory& t : m.territories)
        packet_fields(io, t);
}
// The fields of PacketStateData before its game-mode record.
template <class Io> void state_data_common_fields(Io& io, PacketStateData& m)
{
    io.u8(m.player_id);
    io.u8(m.fog_blue);
    io.u8(m.fog_green);
    io.u8(m.fog_red);
    io.u8(m.team_1_blue);
    io.u8(m.team_1_green);
    io.u8(m.team_1_red);
    io.u8(m.team_2_blue);
    io.u8(m.team_2_green);
    io.u8(m.team_2_red);
    io.fixed_string(m.team_1_name, 10);
    io.fixed_string(m.team_2_name, 10);
    io.u8(m.gamemode);
}

// A record that has a field list; the ones with their own code below have none.
template <class P>
concept PacketWithFields = requires(FieldReader& r, FieldWriter& w, P& m) {
    packet_fields(r, m);
    packet_fields(w, m);
};

// Decodes a body; false when it is too short for the list (the record is then unspecified).
// Bytes after the list are not read.
template <PacketWithFields P> bool packet_decode(const uint8_t* body, size_t size, P* out)
{
    FieldReader r{body, size};
    packet_fields(r, *out);
    return !r.short_read;
}
// Encodes into body (packet_body_max bytes) and returns the body's length.
template <PacketWithFields P> size_t packet_encode(const P& in, uint8_t* body)
{
    P m = in; // the list takes its record by reference for both directions; the writer only reads it
    FieldWriter w{body};
    packet_fields(w, m);
    return w.done();
}
// The length packet_encode gives this record, without writing it.
template <PacketWithFields P> size_t packet_body_size(const P& in)
{
    P m = in;
    FieldWriter w{nullptr, SIZE_MAX};
    packet_fields(w, m);
    return w.done();
}

// Game state after the map: the common fields, then the record of the game mode. A body too
// short for the common fields is false; one cut inside the mode record decodes with
// mode_state_complete false. Modes other than 0 and 1 carry no record.
bool packet_decode(const uint8_t* body, size_t size, PacketStateData* out);
size_t packet_encode(const PacketStateData& in, uint8_t* body);

// The map's size, and in the extended form (any body longer than 4 bytes) its CRC, most
// significant byte first, and its name. A body of 5..7 bytes is extended but cut inside the
// CRC: the bytes that came are kept, and the name is empty.
bool packet_decode(const uint8_t* body, size_t size, PacketMapStart* out);
size_t packet_encode(const PacketMapStart& in, uint8_t* body);

// World updates are told apart by length: a multiple of 24 is the indexed form (also when it is
// a multiple of 25 too), else a multiple of 25 is the keyed form; any other length is false.
bool packet_decode(const uint8_t* body, size_t size, PacketWorldUpdate* out);
// Writes the indexed or keyed form as in.keyed says. The caller keeps a keyed update from being
// a multiple of 24 entries long (it would read as indexed); see world_update_keyed_ambiguous.
// The body needs 25 * count bytes.
size_t packet_encode(const PacketWorldUpdate& in, uint8_t* body, size_t capacity);
bool world_update_keyed_ambiguous(int count);

// Chat: server to client the text runs to the end of the body (terminate false); client to
// server a NUL follows it and counts in the length (terminate true). Decoding stops at the
// first NUL or the end of the body, whichever comes first.
bool packet_decode(const uint8_t* body, size_t size, PacketChatMessage* out);
size_t packet_encode(const PacketChatMessage& in, uint8_t* body, bool terminate);

// The body of PacketVersionSend (22 bytes with the id).
size_t packet_encode_version_send(uint8_t* body);

// Shortest and longest bodies a server accepts from a client for each id; max 0 means the id
// is not accepted from a client at all.
struct BodyBounds {
    size_t min, max;
};
BodyBounds packet_client_body_bounds(uint8_t id); // what a client may send to a server
