/*
 * Converts message bodies to structs and back, and between the wire's axes and the game's. A
 * decoder runs a FieldReader forward over the body; an encoder runs a FieldWriter over the
 * caller's buffer. Both cursors keep their first failure, so a message can list its fields in a
 * row and test the flag once afterwards. Where a field list is a template over the cursor, one
 * list serves both directions and keeps their order the same. Multi-byte values travel low byte
 * first, except those passed through u32_be.
 */
#include "network_packets.h"

#include <cstring>

// The wire's z grows downwards and is the game's y turned over, while the wire's y becomes the
// game's z: wire (10, 20, 60) is (10, 3, 20) here. The to_wire form undoes this exactly in axis
// order.
Vec3 frame_position_from_wire(Vec3 w) { return {w.x, 63.0f - w.z, w.y}; }
Vec3 frame_position_to_wire(Vec3 c) { return {c.x, c.z, 63.0f - c.y}; }
// A direction has no origin, so its height is only negated; adding the 63 of a position would bend
// it.
Vec3 frame_direction_from_wire(Vec3 w) { return {w.x, -w.z, w.y}; }
Vec3 frame_direction_to_wire(Vec3 c) { return {c.x, c.z, -c.y}; }
// 63 - v without overflow: any value from the wire wraps instead (and lands outside the map
// unless v itself was 0..63).
static int32_t flip_height(int32_t v) { return int32_t(uint32_t(63) - uint32_t(v)); }
// flip_height is its own inverse, so both block conversions use it: 62 gives 1, and 1 gives 62.
Vec3i frame_block_from_wire(Vec3i w) { return {w.x, flip_height(w.z), w.y}; }
Vec3i frame_block_to_wire(Vec3i c) { return {c.x, c.z, flip_height(c.y)}; }

// ---- cursors ----

bool FieldReader::take(size_t count)
{
    // Only checks for room; the caller moves pos. Comparing with size - pos cannot overflow as pos
    // + count could, and it relies on pos never passing size. After one failure even a field that
    // would fit is refused, so nothing is read from a misplaced position.
    if (short_read || size - pos < count) {
        short_read = true;
        pos = size;
        return false;
    }
    return true;
}

void FieldReader::u8(uint8_t& v)
{
    // A missing byte reads as 0, so the field has a defined value even when the caller tests
    // short_read later.
    v = take(1) ? data[pos++] : 0;
}

void FieldReader::i8(int8_t& v)
{
    uint8_t bits;
    u8(bits);
    v = static_cast<int8_t>(bits);
}

// The next four bytes, or zeros when the body ends first.
static void read_four(FieldReader& r, uint8_t out[4])
{
    if (r.take(4)) {
        memcpy(out, r.data + r.pos, 4);
        r.pos += 4;
    } else {
        memset(out, 0, 4);
    }
}

void FieldReader::u32(uint32_t& v)
{
    uint8_t p[4];
    read_four(*this, p);
    // Building the value by shifts makes it independent of the host's byte order: bytes 01 02 00
    // 00 give 513.
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void FieldReader::i32(int32_t& v)
{
    uint32_t bits;
    u32(bits);
    v = static_cast<int32_t>(bits);
}

void FieldReader::u32_be(uint32_t& v)
{
    uint8_t p[4];
    read_four(*this, p);
    v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void FieldReader::f32(float& v)
{
    uint32_t bits;
    u32(bits);
    // The bits are copied, not converted. NaN and infinity pass through, so range checks are left
    // to whoever uses the value.
    memcpy(&v, &bits, 4);
}

void FieldReader::vec3f(Vec3& v)
{
    f32(v.x);
    f32(v.y);
    f32(v.z);
}

void FieldReader::vec3i(Vec3i& v)
{
    i32(v.x);
    i32(v.y);
    i32(v.z);
}

void FieldReader::pad(size_t count)
{
    if (take(count))
        pos += count;
}

// Text that ends with the body instead of a NUL is accepted and does not set short_read. The
// cursor passes the whole text even when dest keeps only part of it: with capacity 4, "hello" and
// its NUL store "hel" and advance 6 bytes. The capacity must be at least 1, since capacity - 1
// would wrap at 0.
void FieldReader::read_string(char* dest, size_t capacity)
{
    size_t available = remaining();
    const uint8_t* start = data + pos;
    const void* nul = available ? memchr(start, 0, available) : nullptr;
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : available;
    size_t copied = length < capacity - 1 ? length : capacity - 1;
    if (copied)
        memcpy(dest, start, copied);
    dest[copied] = 0;
    pos += nul ? length + 1 : length;
}

// The field occupies count bytes whatever it holds, so the next field stays aligned even when the
// text is cut to capacity - 1. A body too short for it yields an empty string.
void FieldReader::read_fixed_string(char* dest, size_t count, size_t capacity)
{
    if (!take(count)) {
        dest[0] = 0;
        return;
    }
    size_t copied = count < capacity - 1 ? count : capacity - 1;
    memcpy(dest, data + pos, copied);
    dest[copied] = 0;
    pos += count;
}

bool FieldWriter::take(size_t count)
{
    // A field that does not fit is left out whole, and so are the fields after it, even smaller
    // ones that would fit.
    if (overflow || capacity - pos < count) {
        overflow = true;
        return false;
    }
    return true;
}

void FieldWriter::bytes(const void* source, size_t count)
{
    if (!take(count))
        return;
    // With null data nothing is stored but pos still advances, which measures a message without a
    // buffer.
    if (data && count)
        memcpy(data + pos, source, count);
    pos += count;
}

void FieldWriter::u8(uint8_t v) { bytes(&v, 1); }

void FieldWriter::i8(int8_t v) { u8(static_cast<uint8_t>(v)); }

void FieldWriter::u32(uint32_t v)
{
    const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(le, 4);
}

void FieldWriter::i32(int32_t v) { u32(static_cast<uint32_t>(v)); }

void FieldWriter::u32_be(uint32_t v)
{
    const uint8_t be[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    bytes(be, 4);
}

void FieldWriter::f32(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    u32(bits);
}

void FieldWriter::vec3f(Vec3 v)
{
    f32(v.x);
    f32(v.y);
    f32(v.z);
}

void FieldWriter::vec3i(Vec3i v)
{
    i32(v.x);
    i32(v.y);
    i32(v.z);
}

void FieldWriter::pad(size_t count)
{
    for (size_t i = 0; i < count; i++)
        u8(0);
}

void FieldWriter::write_text(const char* text, size_t text_capacity, bool terminate)
{
    // strnlen keeps the read inside the array when the text fills it without a NUL.
    bytes(text, strnlen(text, text_capacity));
    if (terminate)
        u8(0);
}

void FieldWriter::write_fixed_string(const char* text, size_t text_capacity, size_t count)
{
    // Short text is filled up with zeros, "abc" in 16 bytes being followed by 13 of them; text of
    // count bytes or more is cut and has no terminator.
    size_t length = strnlen(text, text_capacity < count ? text_capacity : count);
    bytes(text, length);
    pad(count - length);
}

// ---- messages with their own code ----

bool world_update_keyed_ambiguous(int count) { return count > 0 && (count * 25) % 24 == 0; }

// One entry of a world update; the keyed form starts it with the player's id.
template <class Io> static void world_update_entry_fields(Io& io, WorldUpdateEntry& m, bool keyed)
{
    if (keyed)
        io.u8(m.player_id);
    io.vec3f(m.pos);
    io.vec3f(m.orientation);
}

bool packet_decode(const uint8_t* body, size_t size, PacketWorldUpdate* out)
{
    size_t stride;
    // The length alone tells the two forms apart: 48 bytes are two plain entries, 50 are two keyed
    // ones. The plain form is tried first, so 600 bytes read as 25 plain entries and never as 24
    // keyed ones, the case world_update_keyed_ambiguous detects. An empty body is a plain update
    // of no entries.
    if (size % 24 == 0)
        stride = 24;
    else if (size % 25 == 0)
        stride = 25;
    else
        return false;
    size_t count = size / stride;
    // Entries past the array's bound are dropped, and the rest of the message still counts.
    if (count > static_cast<size_t>(world_update_entry_max))
        count = world_update_entry_max;
    out->keyed = stride == 25;
    out->count = static_cast<int>(count);
    FieldReader r{body, size};
    for (size_t i = 0; i < count; i++) {
        WorldUpdateEntry& entry = out->entries[i];
        // The plain form carries no ids: an entry's place is its player id.
        if (!out->keyed)
            entry.player_id = static_cast<uint8_t>(i);
        world_update_entry_fields(r, entry, out->keyed);
    }
    return !r.short_read;
}

size_t packet_encode(const PacketWorldUpdate& in, uint8_t* body, size_t capacity)
{
    FieldWriter w{body, capacity};
    int count = in.count < 0 ? 0 : in.count > world_update_entry_max ? world_update_entry_max : in.count;
    for (int i = 0; i < count; i++) {
        // The shared field list takes a non-const reference because the reader fills it, hence the
        // copy. Unkeyed, player_id is not sent, so entry i must already belong to player i.
        WorldUpdateEntry entry = in.entries[i];
        world_update_entry_fields(w, entry, in.keyed);
    }
    return w.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketStateData* out)
{
    FieldReader r{body, size};
    state_data_common_fields(r, *out);
    if (r.short_read)
        return false;
    // Only the common part is required. A mode part cut short, or a gamemode other than 0 and 1,
    // still returns true with this flag false, so check it before relying on ctf or tc.
    out->mode_state_complete = false;
    if (out->gamemode == 0) {
        packet_fields(r, out->ctf);
        out->mode_state_complete = !r.short_read;
    } else if (out->gamemode == 1) {
        packet_fields(r, out->tc);
        out->mode_state_complete = !r.short_read;
    }
    return true;
}

size_t packet_encode(const PacketStateData& in, uint8_t* body)
{
    PacketStateData m = in;
    FieldWriter w{body};
    state_data_common_fields(w, m);
    if (m.gamemode == 0)
        packet_fields(w, m.ctf);
    else if (m.gamemode == 1)
        packet_fields(w, m.tc);
    return w.done();
}

// The text is the rest of the body: from the server it need not be terminated, and decoding
// stops at its first NUL; to the server a NUL follows it.
bool packet_decode(const uint8_t* body, size_t size, PacketChatMessage* out)
{
    FieldReader r{body, size};
    r.u8(out->player_id);
    r.u8(out->chat_type);
    r.string(out->text);
    return !r.short_read;
}

size_t packet_encode(const PacketChatMessage& in, uint8_t* body, bool terminate)
{
    FieldWriter w{body};
    w.u8(in.player_id);
    w.u8(in.chat_type);
    w.write_text(in.text, sizeof in.text, terminate);
    return w.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketMapStart* out)
{
    FieldReader r{body, size};
    r.u32(out->size);
    if (r.short_read)
        return false;
    // Four bytes are the plain form with the size alone; anything longer is extended. The fields
    // below are cleared first so a plain start leaves no old name or CRC in out.
    out->extended = size > 4;
    out->name[0] = 0;
    memset(out->crc_bytes, 0, sizeof out->crc_bytes);
    out->crc = 0;
    if (!out->extended)
        return true;
    for (uint8_t& byte : out->crc_bytes)
        r.u8(byte);
    // The first byte is the highest: 12 34 56 78 gives 0x12345678. crc_bytes keeps the wire order
    // for callers that want the bytes themselves.
    out->crc = uint32_t(out->crc_bytes[0]) << 24 | uint32_t(out->crc_bytes[1]) << 16 |
               uint32_t(out->crc_bytes[2]) << 8 | uint32_t(out->crc_bytes[3]);
    // A CRC cut short has zeros for its missing bytes and leaves the name empty, yet the message
    // is accepted.
    if (!r.short_read)
        r.string(out->name);
    return true;
}

size_t packet_encode(const PacketMapStart& in, uint8_t* body)
{
    FieldWriter w{body};
    w.u32(in.size);
    if (in.extended) {
        // Written from crc alone; crc_bytes is not consulted, so a caller has to fill in crc.
        w.u32_be(in.crc);
        w.string(in.name);
    }
    return w.done();
}

size_t packet_encode_version_send(uint8_t* body)
{
    FieldWriter w{body};
    w.u8(version_client_identifier);
    w.u8(version_major);
    w.u8(version_minor);
    w.u8(version_revision);
    // No NUL is sent: the text runs to the end of the body.
    w.write_text(version_text, strlen(version_text), false);
    return w.done();
}

// A message of one fixed length: its list states it.
template <class P> static BodyBounds fixed_bounds()
{
    size_t size = packet_body_size(P{});
    return {size, size};
}

// Smallest and largest body length per client message, not counting the id byte. An id not listed
// gets {0, 0}, which no body with content fits.
BodyBounds packet_client_body_bounds(uint8_t id)
{
    switch (id) {
    case PACKET_POSITION_DATA: return fixed_bounds<PacketPositionData>();
    case PACKET_ORIENTATION_DATA: return fixed_bounds<PacketOrientationData>();
    case PACKET_INPUT_DATA: return fixed_bounds<PacketInputData>();
    case PACKET_WEAPON_INPUT: return fixed_bounds<PacketWeaponInput>();
    case PACKET_HIT: return fixed_bounds<PacketHit>();
    case PACKET_SET_TOOL: return fixed_bounds<PacketSetTool>();
    case PACKET_CHANGE_TEAM: return fixed_bounds<PacketChangeTeam>();
    case PACKET_CHANGE_WEAPON: return fixed_bounds<PacketChangeWeapon>();
    case PACKET_GRENADE: return fixed_bounds<PacketGrenade>();
    case PACKET_SET_COLOR: return fixed_bounds<PacketSetColor>();
    case PACKET_EXISTING_PLAYER: {
        // The fixed fields and the terminator of an empty name, up to a name filling the record.
        size_t min = packet_body_size(PacketExistingPlayer{});
        return {min, min + packet_name_capacity};
    }
    case PACKET_BLOCK_ACTION: return fixed_bounds<PacketBlockAction>();
    case PACKET_BLOCK_LINE: return fixed_bounds<PacketBlockLine>();
    // The minimum is the player id, the chat type and the NUL of an empty text.
    case PACKET_CHAT_MESSAGE: return {3, 2 + packet_chat_capacity};
    case PACKET_WEAPON_RELOAD: return fixed_bounds<PacketWeaponReload>();
    case PACKET_MAP_CACHED: return fixed_bounds<PacketMapCached>();
    case PACKET_HANDSHAKE_RETURN: return {0, 64};
    // The four bytes are the identifier and three version numbers; the text after them may be
    // empty.
    case PACKET_VERSION_SEND: return {4, 64};
    default: return {0, 0};
    }
}
