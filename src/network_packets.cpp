#include "network_packets.h"

#include <cstring>

Vec3f frame_position_from_wire(Vec3f w) { return {w.x, 63.0f - w.z, w.y}; }
Vec3f frame_position_to_wire(Vec3f c) { return {c.x, c.z, 63.0f - c.y}; }
Vec3f frame_direction_from_wire(Vec3f w) { return {w.x, -w.z, w.y}; }
Vec3f frame_direction_to_wire(Vec3f c) { return {c.x, c.z, -c.y}; }
// 63 - v without overflow: any value from the wire wraps instead (and lands outside the map
// unless v itself was 0..63).
static int32_t flip_height(int32_t v) { return int32_t(uint32_t(63) - uint32_t(v)); }
Vec3i frame_block_from_wire(Vec3i w) { return {w.x, flip_height(w.z), w.y}; }
Vec3i frame_block_to_wire(Vec3i c) { return {c.x, c.z, flip_height(c.y)}; }

// ---- cursors ----

static bool reader_take(ByteReader& r, size_t count)
{
    if (r.short_read || r.size - r.pos < count) {
        r.short_read = true;
        r.pos = r.size;
        return false;
    }
    return true;
}

uint8_t reader_u8(ByteReader& r)
{
    if (!reader_take(r, 1))
        return 0;
    return r.data[r.pos++];
}

int8_t reader_i8(ByteReader& r) { return static_cast<int8_t>(reader_u8(r)); }

uint32_t reader_u32(ByteReader& r)
{
    if (!reader_take(r, 4))
        return 0;
    const uint8_t* p = r.data + r.pos;
    r.pos += 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t reader_i32(ByteReader& r) { return static_cast<int32_t>(reader_u32(r)); }

uint32_t reader_u32_be(ByteReader& r)
{
    if (!reader_take(r, 4))
        return 0;
    const uint8_t* p = r.data + r.pos;
    r.pos += 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

float reader_f32(ByteReader& r)
{
    uint32_t bits = reader_u32(r);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

Vec3f reader_vec3f(ByteReader& r)
{
    Vec3f v;
    v.x = reader_f32(r);
    v.y = reader_f32(r);
    v.z = reader_f32(r);
    return v;
}

Vec3i reader_vec3i(ByteReader& r)
{
    Vec3i v;
    v.x = reader_i32(r);
    v.y = reader_i32(r);
    v.z = reader_i32(r);
    return v;
}

size_t reader_remaining(const ByteReader& r) { return r.short_read ? 0 : r.size - r.pos; }

void reader_string(ByteReader& r, char* dest, size_t capacity)
{
    size_t available = reader_remaining(r);
    const uint8_t* start = r.data + r.pos;
    const void* nul = available ? memchr(start, 0, available) : nullptr;
    size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - start) : available;
    size_t copied = length < capacity - 1 ? length : capacity - 1;
    memcpy(dest, start, copied);
    dest[copied] = 0;
    r.pos += nul ? length + 1 : length;
}

void reader_fixed_string(ByteReader& r, char* dest, size_t count, size_t capacity)
{
    if (!reader_take(r, count)) {
        dest[0] = 0;
        return;
    }
    size_t copied = count < capacity - 1 ? count : capacity - 1;
    memcpy(dest, r.data + r.pos, copied);
    dest[copied] = 0;
    r.pos += count;
}

static bool writer_take(ByteWriter& w, size_t count)
{
    if (w.overflow || w.capacity - w.pos < count) {
        w.overflow = true;
        return false;
    }
    return true;
}

void writer_u8(ByteWriter& w, uint8_t value)
{
    if (writer_take(w, 1))
        w.data[w.pos++] = value;
}

void writer_i8(ByteWriter& w, int8_t value) { writer_u8(w, static_cast<uint8_t>(value)); }

void writer_u32(ByteWriter& w, uint32_t value)
{
    if (!writer_take(w, 4))
        return;
    for (int i = 0; i < 4; i++)
        w.data[w.pos++] = static_cast<uint8_t>(value >> (8 * i));
}

void writer_i32(ByteWriter& w, int32_t value) { writer_u32(w, static_cast<uint32_t>(value)); }

void writer_u32_be(ByteWriter& w, uint32_t value)
{
    if (!writer_take(w, 4))
        return;
    for (int i = 3; i >= 0; i--)
        w.data[w.pos++] = static_cast<uint8_t>(value >> (8 * i));
}

void writer_f32(ByteWriter& w, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    writer_u32(w, bits);
}

void writer_vec3f(ByteWriter& w, Vec3f v)
{
    writer_f32(w, v.x);
    writer_f32(w, v.y);
    writer_f32(w, v.z);
}

void writer_vec3i(ByteWriter& w, Vec3i v)
{
    writer_i32(w, v.x);
    writer_i32(w, v.y);
    writer_i32(w, v.z);
}

void writer_bytes(ByteWriter& w, const void* bytes, size_t count)
{
    if (!writer_take(w, count))
        return;
    if (count)
        memcpy(w.data + w.pos, bytes, count);
    w.pos += count;
}

void writer_string(ByteWriter& w, const char* text, bool terminate)
{
    writer_bytes(w, text, strlen(text));
    if (terminate)
        writer_u8(w, 0);
}

void writer_fixed_string(ByteWriter& w, const char* text, size_t count)
{
    size_t length = strnlen(text, count);
    writer_bytes(w, text, length);
    for (size_t i = length; i < count; i++)
        writer_u8(w, 0);
}

// ---- messages ----

namespace {

struct Decode {
    ByteReader r;
    Decode(const uint8_t* body, size_t size) : r{body, size} {}
    bool ok() const { return !r.short_read; }
};

struct Encode {
    ByteWriter w;
    explicit Encode(uint8_t* body, size_t capacity = packet_body_max) : w{body, capacity} {}
    size_t done() const { return w.overflow ? 0 : w.pos; }
};

} // namespace

bool packet_decode(const uint8_t* body, size_t size, PacketPositionData* out)
{
    Decode d(body, size);
    out->pos = reader_vec3f(d.r);
    return d.ok();
}
size_t packet_encode(const PacketPositionData& in, uint8_t* body)
{
    Encode e(body);
    writer_vec3f(e.w, in.pos);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketOrientationData* out)
{
    Decode d(body, size);
    out->orientation = reader_vec3f(d.r);
    return d.ok();
}
size_t packet_encode(const PacketOrientationData& in, uint8_t* body)
{
    Encode e(body);
    writer_vec3f(e.w, in.orientation);
    return e.done();
}

bool world_update_keyed_ambiguous(int count) { return count > 0 && (count * 25) % 24 == 0; }

bool packet_decode(const uint8_t* body, size_t size, PacketWorldUpdate* out)
{
    size_t stride;
    if (size % 24 == 0)
        stride = 24;
    else if (size % 25 == 0)
        stride = 25;
    else
        return false;
    size_t count = size / stride;
    if (count > static_cast<size_t>(world_update_entry_max))
        count = world_update_entry_max;
    out->keyed = stride == 25;
    out->count = static_cast<int>(count);
    Decode d(body, size);
    for (size_t i = 0; i < count; i++) {
        WorldUpdateEntry& entry = out->entries[i];
        entry.player_id = out->keyed ? reader_u8(d.r) : static_cast<uint8_t>(i);
        entry.pos = reader_vec3f(d.r);
        entry.orientation = reader_vec3f(d.r);
    }
    return d.ok();
}

size_t packet_encode(const PacketWorldUpdate& in, uint8_t* body, size_t capacity)
{
    Encode e(body, capacity);
    int count = in.count < 0 ? 0 : in.count > world_update_entry_max ? world_update_entry_max : in.count;
    for (int i = 0; i < count; i++) {
        if (in.keyed)
            writer_u8(e.w, in.entries[i].player_id);
        writer_vec3f(e.w, in.entries[i].pos);
        writer_vec3f(e.w, in.entries[i].orientation);
    }
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketInputData* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->keys = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketInputData& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.keys);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketWeaponInput* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->input = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketWeaponInput& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.input);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketSetHP* out)
{
    Decode d(body, size);
    out->health = reader_u8(d.r);
    out->type = reader_u8(d.r);
    out->source = reader_vec3f(d.r);
    return d.ok();
}
size_t packet_encode(const PacketSetHP& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.health);
    writer_u8(e.w, in.type);
    writer_vec3f(e.w, in.source);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketHit* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->hit_type = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketHit& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.hit_type);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketGrenade* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->fuse = reader_f32(d.r);
    out->pos = reader_vec3f(d.r);
    out->velocity = reader_vec3f(d.r);
    return d.ok();
}
size_t packet_encode(const PacketGrenade& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_f32(e.w, in.fuse);
    writer_vec3f(e.w, in.pos);
    writer_vec3f(e.w, in.velocity);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketSetTool* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->tool = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketSetTool& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.tool);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketSetColor* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->blue = reader_u8(d.r);
    out->green = reader_u8(d.r);
    out->red = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketSetColor& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.blue);
    writer_u8(e.w, in.green);
    writer_u8(e.w, in.red);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketExistingPlayer* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->team = reader_u8(d.r);
    out->weapon = reader_u8(d.r);
    out->tool = reader_u8(d.r);
    out->kills = reader_u32(d.r);
    out->blue = reader_u8(d.r);
    out->green = reader_u8(d.r);
    out->red = reader_u8(d.r);
    if (!d.ok())
        return false;
    reader_string(d.r, out->name, sizeof out->name);
    return true;
}
size_t packet_encode(const PacketExistingPlayer& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.team);
    writer_u8(e.w, in.weapon);
    writer_u8(e.w, in.tool);
    writer_u32(e.w, in.kills);
    writer_u8(e.w, in.blue);
    writer_u8(e.w, in.green);
    writer_u8(e.w, in.red);
    writer_string(e.w, in.name, true);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketMoveObject* out)
{
    Decode d(body, size);
    out->object_id = reader_u8(d.r);
    out->team = reader_u8(d.r);
    out->pos = reader_vec3f(d.r);
    return d.ok();
}
size_t packet_encode(const PacketMoveObject& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.object_id);
    writer_u8(e.w, in.team);
    writer_vec3f(e.w, in.pos);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketCreatePlayer* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->weapon = reader_u8(d.r);
    out->team = reader_u8(d.r);
    out->pos = reader_vec3f(d.r);
    if (!d.ok())
        return false;
    reader_string(d.r, out->name, sizeof out->name);
    return true;
}
size_t packet_encode(const PacketCreatePlayer& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.weapon);
    writer_u8(e.w, in.team);
    writer_vec3f(e.w, in.pos);
    writer_string(e.w, in.name, true);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketBlockAction* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->action = reader_u8(d.r);
    out->block = reader_vec3i(d.r);
    return d.ok();
}
size_t packet_encode(const PacketBlockAction& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.action);
    writer_vec3i(e.w, in.block);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketBlockLine* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->start = reader_vec3i(d.r);
    out->end = reader_vec3i(d.r);
    return d.ok();
}
size_t packet_encode(const PacketBlockLine& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_vec3i(e.w, in.start);
    writer_vec3i(e.w, in.end);
    return e.done();
}

// Intel of the CTF record: 12 bytes, a carrier id then 11 unread bytes while carried, else
// a ground position.
static void read_intel(ByteReader& r, bool carried, IntelState* intel)
{
    if (carried) {
        intel->carrier = reader_u8(r);
        for (int i = 0; i < 11; i++)
            reader_u8(r);
    } else {
        intel->pos = reader_vec3f(r);
    }
}

static void write_intel(ByteWriter& w, bool carried, const IntelState& intel)
{
    if (carried) {
        writer_u8(w, intel.carrier);
        for (int i = 0; i < 11; i++)
            writer_u8(w, 0);
    } else {
        writer_vec3f(w, intel.pos);
    }
}

bool packet_decode(const uint8_t* body, size_t size, PacketStateData* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->fog_blue = reader_u8(d.r);
    out->fog_green = reader_u8(d.r);
    out->fog_red = reader_u8(d.r);
    out->team_1_blue = reader_u8(d.r);
    out->team_1_green = reader_u8(d.r);
    out->team_1_red = reader_u8(d.r);
    out->team_2_blue = reader_u8(d.r);
    out->team_2_green = reader_u8(d.r);
    out->team_2_red = reader_u8(d.r);
    reader_fixed_string(d.r, out->team_1_name, 10, sizeof out->team_1_name);
    reader_fixed_string(d.r, out->team_2_name, 10, sizeof out->team_2_name);
    out->gamemode = reader_u8(d.r);
    if (!d.ok())
        return false;
    out->mode_state_complete = false;
    if (out->gamemode == 0) {
        CtfState& ctf = out->ctf;
        ctf.team_1_score = reader_u8(d.r);
        ctf.team_2_score = reader_u8(d.r);
        ctf.capture_limit = reader_u8(d.r);
        ctf.intel_flags = reader_u8(d.r);
        read_intel(d.r, ctf.intel_flags & 1, &ctf.team_1_intel);
        read_intel(d.r, ctf.intel_flags & 2, &ctf.team_2_intel);
        ctf.team_1_base = reader_vec3f(d.r);
        ctf.team_2_base = reader_vec3f(d.r);
        out->mode_state_complete = d.ok();
    } else if (out->gamemode == 1) {
        TcState& tc = out->tc;
        tc.territory_count = reader_u8(d.r);
        for (Territory& t : tc.territories) {
            t.pos = reader_vec3f(d.r);
            t.team = reader_u8(d.r);
        }
        out->mode_state_complete = d.ok();
    }
    return true;
}

size_t packet_encode(const PacketStateData& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.fog_blue);
    writer_u8(e.w, in.fog_green);
    writer_u8(e.w, in.fog_red);
    writer_u8(e.w, in.team_1_blue);
    writer_u8(e.w, in.team_1_green);
    writer_u8(e.w, in.team_1_red);
    writer_u8(e.w, in.team_2_blue);
    writer_u8(e.w, in.team_2_green);
    writer_u8(e.w, in.team_2_red);
    writer_fixed_string(e.w, in.team_1_name, 10);
    writer_fixed_string(e.w, in.team_2_name, 10);
    writer_u8(e.w, in.gamemode);
    if (in.gamemode == 0) {
        const CtfState& ctf = in.ctf;
        writer_u8(e.w, ctf.team_1_score);
        writer_u8(e.w, ctf.team_2_score);
        writer_u8(e.w, ctf.capture_limit);
        writer_u8(e.w, ctf.intel_flags);
        write_intel(e.w, ctf.intel_flags & 1, ctf.team_1_intel);
        write_intel(e.w, ctf.intel_flags & 2, ctf.team_2_intel);
        writer_vec3f(e.w, ctf.team_1_base);
        writer_vec3f(e.w, ctf.team_2_base);
    } else if (in.gamemode == 1) {
        writer_u8(e.w, in.tc.territory_count);
        for (const Territory& t : in.tc.territories) {
            writer_vec3f(e.w, t.pos);
            writer_u8(e.w, t.team);
        }
    }
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketKillAction* out)
{
    Decode d(body, size);
    out->victim_id = reader_u8(d.r);
    out->killer_id = reader_u8(d.r);
    out->kill_type = reader_u8(d.r);
    out->respawn_seconds = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketKillAction& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.victim_id);
    writer_u8(e.w, in.killer_id);
    writer_u8(e.w, in.kill_type);
    writer_u8(e.w, in.respawn_seconds);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketChatMessage* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->chat_type = reader_u8(d.r);
    if (!d.ok())
        return false;
    reader_string(d.r, out->text, sizeof out->text);
    return true;
}
size_t packet_encode(const PacketChatMessage& in, uint8_t* body, bool terminate)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.chat_type);
    writer_bytes(e.w, in.text, strnlen(in.text, sizeof in.text));
    if (terminate)
        writer_u8(e.w, 0);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketMapStart* out)
{
    Decode d(body, size);
    out->size = reader_u32(d.r);
    if (!d.ok())
        return false;
    out->extended = size > 4;
    out->name[0] = 0;
    memset(out->crc_bytes, 0, sizeof out->crc_bytes);
    out->crc = 0;
    if (!out->extended)
        return true;
    for (uint8_t& byte : out->crc_bytes)
        byte = reader_u8(d.r);
    // A body of 5..7 bytes is extended but cut inside the CRC: the bytes that came are kept.
    out->crc = uint32_t(out->crc_bytes[0]) << 24 | uint32_t(out->crc_bytes[1]) << 16 |
               uint32_t(out->crc_bytes[2]) << 8 | uint32_t(out->crc_bytes[3]);
    if (!d.ok())
        return true;
    reader_string(d.r, out->name, sizeof out->name);
    return true;
}
size_t packet_encode(const PacketMapStart& in, uint8_t* body)
{
    Encode e(body);
    writer_u32(e.w, in.size);
    if (in.extended) {
        writer_u32_be(e.w, in.crc);
        writer_string(e.w, in.name, true);
    }
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketPlayerLeft* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketPlayerLeft& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketTerritoryCapture* out)
{
    Decode d(body, size);
    out->territory = reader_u8(d.r);
    out->winning = reader_u8(d.r);
    out->team = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketTerritoryCapture& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.territory);
    writer_u8(e.w, in.winning);
    writer_u8(e.w, in.team);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketProgressBar* out)
{
    Decode d(body, size);
    out->territory = reader_u8(d.r);
    out->team = reader_u8(d.r);
    out->rate = reader_i8(d.r);
    out->progress = reader_f32(d.r);
    return d.ok();
}
size_t packet_encode(const PacketProgressBar& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.territory);
    writer_u8(e.w, in.team);
    writer_i8(e.w, in.rate);
    writer_f32(e.w, in.progress);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketIntelCapture* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->winning = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketIntelCapture& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.winning);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketIntelPickup* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketIntelPickup& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketIntelDrop* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->pos = reader_vec3f(d.r);
    return d.ok();
}
size_t packet_encode(const PacketIntelDrop& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_vec3f(e.w, in.pos);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketFogColor* out)
{
    Decode d(body, size);
    out->unused = reader_u8(d.r);
    out->blue = reader_u8(d.r);
    out->green = reader_u8(d.r);
    out->red = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketFogColor& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.unused);
    writer_u8(e.w, in.blue);
    writer_u8(e.w, in.green);
    writer_u8(e.w, in.red);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketWeaponReload* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->magazine = reader_u8(d.r);
    out->reserve = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketWeaponReload& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.magazine);
    writer_u8(e.w, in.reserve);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketChangeTeam* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->team = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketChangeTeam& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.team);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketChangeWeapon* out)
{
    Decode d(body, size);
    out->player_id = reader_u8(d.r);
    out->weapon = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketChangeWeapon& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.player_id);
    writer_u8(e.w, in.weapon);
    return e.done();
}

bool packet_decode(const uint8_t* body, size_t size, PacketMapCached* out)
{
    Decode d(body, size);
    out->cached = reader_u8(d.r);
    return d.ok();
}
size_t packet_encode(const PacketMapCached& in, uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, in.cached);
    return e.done();
}

size_t packet_encode_version_send(uint8_t* body)
{
    Encode e(body);
    writer_u8(e.w, version_client_identifier);
    writer_u8(e.w, version_major);
    writer_u8(e.w, version_minor);
    writer_u8(e.w, version_revision);
    writer_string(e.w, version_text, false);
    return e.done();
}

BodyBounds packet_client_body_bounds(uint8_t id)
{
    switch (id) {
    case PACKET_POSITION_DATA:
    case PACKET_ORIENTATION_DATA: return {12, 12};
    case PACKET_INPUT_DATA:
    case PACKET_WEAPON_INPUT:
    case PACKET_HIT:
    case PACKET_SET_TOOL:
    case PACKET_CHANGE_TEAM:
    case PACKET_CHANGE_WEAPON: return {2, 2};
    case PACKET_GRENADE: return {29, 29};
    case PACKET_SET_COLOR: return {4, 4};
    case PACKET_EXISTING_PLAYER: return {12, 12 + packet_name_capacity};
    case PACKET_BLOCK_ACTION: return {14, 14};
    case PACKET_BLOCK_LINE: return {25, 25};
    case PACKET_CHAT_MESSAGE: return {3, 2 + packet_chat_capacity};
    case PACKET_WEAPON_RELOAD: return {3, 3};
    case PACKET_MAP_CACHED: return {1, 1};
    case PACKET_HANDSHAKE_RETURN: return {0, 64};
    case PACKET_VERSION_SEND: return {4, 64};
    default: return {0, 0};
    }
}
