// The demo file: its writer, the recorder that turns a connection's messages into records,
// the folder's bounds, and the reader that lists what of a file is sound.
#include "demo.h"

#include "file.h"
#include "log.h"
#include "network_packets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace {

// The reader takes the version at offset 8 and the field length at offset 10, so the magic has to
// stay 8 bytes long and this comes to 12.
constexpr size_t header_fixed = sizeof demo_magic + 2 + 2; // magic, version, field length
// Both numbers are 32-bit, low byte first. The CRC covers the records alone, so a damaged length
// shows up as a cut, an overlong block or a CRC mismatch.
constexpr size_t block_head = 8;                           // length, CRC

// Low byte first whatever the machine's own order: 0x1234 becomes 34 12.
void put_u16(std::vector<uint8_t>* out, uint16_t v)
{
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

void put_u32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back(uint8_t(v >> (8 * i)));
}

// The bit pattern is copied, not the value converted, so negative zero and NaN come back exactly.
// 1.0f is 0x3F800000 and is stored as 00 00 80 3F.
void put_f32(uint8_t* out, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; i++)
        out[i] = uint8_t(bits >> (8 * i));
}

float get_f32(const uint8_t* in)
{
    uint32_t bits = bytes_read_u32(in, 0);
    float v;
    memcpy(&v, &bits, 4);
    return v;
}

// The CRC-32 of zlib and PNG (reflected, polynomial 0xEDB88320, initial and final XOR ~0).
uint32_t crc32_of(const uint8_t* data, size_t size)
{
    // Built on the first call and kept. Each entry is the result of pushing one byte value through
    // the eight shift steps, which lets the loop below take a whole byte at a time.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // With no data the two inversions cancel and the result is 0, so an empty block still carries
    // a valid CRC.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The length is a single byte, so a text of 300 bytes keeps its first 255. The cut counts bytes
// and may fall inside a multi-byte character. Six such texts take at most 6 * 256 = 1536 bytes,
// well within the header's 16-bit field length.
void put_text(std::vector<uint8_t>* out, const std::string& text)
{
    size_t n = std::min<size_t>(text.size(), 255);
    out->push_back(uint8_t(n));
    out->insert(out->end(), text.begin(), text.begin() + long(n));
}

// size is where the fields end, not how many bytes are left. On failure pos may already have moved
// past the length byte, so a caller has to give up rather than retry.
bool get_text(const uint8_t* data, size_t size, size_t* pos, std::string* out)
{
    if (*pos >= size)
        return false;
    size_t n = data[(*pos)++];
    if (n > size - *pos)
        return false;
    out->assign(reinterpret_cast<const char*>(data + *pos), n);
    // A text shown on the screen: no control characters.
    for (char& c : *out)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    *pos += n;
    return true;
}

// The first failure is final: every later write is skipped, so nothing is appended after a gap.
// bytes_written counts only writes that fwrite took whole.
void write_bytes(DemoWriter* writer, const uint8_t* data, size_t size)
{
    if (!writer->file || writer->failed || size == 0)
        return;
    if (fwrite(data, 1, size, writer->file) != size) {
        writer->failed = true;
        log_error("demo %s: write failed (%s); the demo ends here", writer->path.c_str(), strerror(errno));
        return;
    }
    writer->bytes_written += size;
}

} // namespace

// ---- varints, the local record, the header ---------------------------------------------------

void demo_varint_append(std::vector<uint8_t>* out, uint32_t value)
{
    // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300
    // becomes AC 02, and anything below 128 takes one byte.
    while (value >= 0x80) {
        out->push_back(uint8_t(value | 0x80));
        value >>= 7;
    }
    out->push_back(uint8_t(value));
}

bool demo_varint_read(const uint8_t* data, size_t size, size_t* pos, uint32_t* value)
{
    // Five groups of seven bits can carry 35 bits, so the sum is kept in 64 bits and checked
    // afterwards. FF FF FF FF 0F is the largest value accepted; the same with 10 as its last byte
    // is refused. On failure value is untouched, but pos has moved.
    uint64_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (*pos >= size)
            return false;
        uint8_t byte = data[(*pos)++];
        v |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) {
            if (v > 0xFFFFFFFFull)
                return false;
            *value = uint32_t(v);
            return true;
        }
    }
    // Five bytes all asked for another one: no 32-bit value needs that, so the number is refused.
    return false;
}

// Eleven floats fill bytes 0 to 43 and seven single bytes follow at 44 to 50. The order is the
// file format: a change here needs the same change in demo_local_decode, and files already written
// would be misread.
void demo_local_encode(const DemoLocal& l, uint8_t out[demo_local_size])
{
    const float floats[11] = {l.pos.x, l.pos.y, l.pos.z, l.orientation.x, l.orientation.y, l.orientation.z,
                              l.camera.x, l.camera.y, l.camera.z, l.camera_yaw, l.camera_pitch};
    for (int i = 0; i < 11; i++)
        put_f32(out + 4 * i, floats[i]);
    uint8_t* b = out + 44;
    b[0] = l.camera_mode, b[1] = l.follow_id, b[2] = l.tool, b[3] = l.buttons, b[4] = l.move_bits, b[5] = l.weapon;
    b[6] = l.menu;
}

// Accepts exactly one size and leaves out untouched for any other.
bool demo_local_decode(const uint8_t* data, size_t size, DemoLocal* out)
{
    if (size != demo_local_size)
        return false;
    float f[11];
    for (int i = 0; i < 11; i++)
        f[i] = get_f32(data + 4 * i);
    out->pos = {f[0], f[1], f[2]};
    out->orientation = {f[3], f[4], f[5]};
    out->camera = {f[6], f[7], f[8]};
    out->camera_yaw = f[9];
    out->camera_pitch = f[10];
    const uint8_t* b = data + 44;
    out->camera_mode = b[0], out->follow_id = b[1], out->tool = b[2], out->buttons = b[3];
    out->move_bits = b[4], out->weapon = b[5], out->menu = b[6];
    return true;
}

// Compares what would be written instead of the structs: padding cannot matter, an unchanged NaN
// counts as equal, and 0.0 differs from -0.0.
bool demo_local_equal(const DemoLocal& a, const DemoLocal& b)
{
    uint8_t x[demo_local_size], y[demo_local_size];
    demo_local_encode(a, x);
    demo_local_encode(b, y);
    return memcmp(x, y, sizeof x) == 0;
}

// The texts carry no tags, so their order alone tells them apart, and parse_held reads them in the
// same order. The closing CRC covers everything before it, magic and lengths included.
std::vector<uint8_t> demo_header_encode(const DemoHeader& h)
{
    std::vector<uint8_t> fields;
    for (const std::string* text : {&h.format, &h.client_version, &h.server_address, &h.server_name, &h.date, &h.map_name})
        put_text(&fields, *text);
    std::vector<uint8_t> out(demo_magic, demo_magic + sizeof demo_magic);
    put_u16(&out, h.version);
    put_u16(&out, uint16_t(fields.size()));
    out.insert(out.end(), fields.begin(), fields.end());
    put_u32(&out, crc32_of(out.data(), out.size()));
    return out;
}

// The time is absolute, not a difference from the record before. At 300 ms, a two-byte body is
// stored as AC 02, the kind, 02, then the body. An empty body, such as a map that could not be
// obtained, ends after its length.
void demo_record_append(std::vector<uint8_t>* out, uint32_t time_ms, uint8_t kind, const uint8_t* data, size_t size)
{
    demo_varint_append(out, time_ms);
    out->push_back(kind);
    demo_varint_append(out, uint32_t(size));
    if (size)
        out->insert(out->end(), data, data + size);
}

// Gives the same layout that demo_writer_flush sends to a file, here into memory. The records must
// be whole, because the reader parses each block on its own.
void demo_block_append(std::vector<uint8_t>* out, const uint8_t* records, size_t size)
{
    put_u32(out, uint32_t(size));
    put_u32(out, crc32_of(records, size));
    out->insert(out->end(), records, records + size);
}

// ---- the writer -------------------------------------------------------------------------------

bool demo_writer_open(DemoWriter* writer, const char* path, const DemoHeader& header)
{
    // A demo still open in this writer is completed first; on a fresh writer this does nothing. It
    // must come before the reset, which would lose the open file and its pending records.
    demo_writer_close(writer);
    *writer = DemoWriter{};
    writer->path = path;
    writer->file = fopen(path, "wb");
    if (!writer->file) {
        log_error("demo %s cannot be created: %s", path, strerror(errno));
        return false;
    }
    std::vector<uint8_t> head = demo_header_encode(header);
    write_bytes(writer, head.data(), head.size());
    fflush(writer->file);
    log_info("recording demo %s", path);
    // If the header could not be written the file is still open with failed set, so
    // demo_writer_close is still needed to release it.
    return !writer->failed;
}

void demo_writer_record(DemoWriter* writer, uint32_t time_ms, uint8_t kind, const uint8_t* data, size_t size)
{
    if (!writer->file || writer->failed)
        return;
    // The reader rejects a record earlier than the one before it, so a clock that steps back is
    // held: after 1200 ms, a record at 1180 ms is stored as 1200.
    time_ms = std::max(time_ms, writer->last_time);
    writer->last_time = time_ms;
    demo_record_append(&writer->pending, time_ms, kind, data, size);
    // A block stays well within what a reader accepts.
    if (writer->pending.size() >= demo_block_max / 2)
        demo_writer_flush(writer);
}

// Turns the pending records into one block. Without pending records nothing is written, so calling
// it often adds no empty blocks.
void demo_writer_flush(DemoWriter* writer)
{
    if (!writer->file || writer->pending.empty())
        return;
    uint8_t head[block_head];
    uint32_t size = uint32_t(writer->pending.size()), crc = crc32_of(writer->pending.data(), size);
    for (int i = 0; i < 4; i++) {
        head[i] = uint8_t(size >> (8 * i));
        head[4 + i] = uint8_t(crc >> (8 * i));
    }
    write_bytes(writer, head, sizeof head);
    write_bytes(writer, writer->pending.data(), writer->pending.size());
    // Emptied even when the write failed; demo_writer_record takes nothing more after that, so
    // memory does not grow for a dead file.
    writer->pending.clear();
    // fwrite may only have filled the library's buffer, so a full disk can first show up here.
    if (!writer->failed && fflush(writer->file) != 0) {
        writer->failed = true;
        log_error("demo %s: write failed (%s); the demo ends here", writer->path.c_str(), strerror(errno));
    }
}

// Does nothing without an open file, so it may be called repeatedly. After a failed write the
// flush inside adds nothing, but the file is still closed.
void demo_writer_close(DemoWriter* writer)
{
    if (!writer->file)
        return;
    demo_writer_flush(writer);
    fclose(writer->file);
    writer->file = nullptr;
    log_info("demo %s closed: %llu bytes", writer->path.c_str(), (unsigned long long)writer->bytes_written);
}

// ---- the recorder -----------------------------------------------------------------------------

std::string demo_file_name(const char* folder, long long unix_time, const char* map_name)
{
    time_t t = time_t(unix_time);
    struct tm local;
    log_local_time(t, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    // Only letters, digits, '-' and '_' survive, so a name sent by a server cannot add a path
    // separator: "a/b c" gives "abc". The limit of 32 counts kept characters; a null name, or one
    // with nothing usable, becomes "map".
    std::string map;
    for (const char* c = map_name; c && *c && map.size() < 32; c++)
        if (isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_')
            map += *c;
    if (map.empty())
        map = "map";
    // The folder is joined as it stands and so must end in its separator.
    return std::string(folder) + stamp + "-" + map + demo_extension;
}

uint32_t demo_recorder_time(const DemoRecorder* r, double now)
{
    // Zero before the start, and also for a clock reading at or before it, so the subtraction
    // never gives a negative time.
    if (!r->started || now <= r->start)
        return 0;
    double ms = (now - r->start) * 1000.0;
    // Converting a double beyond the 32-bit range is undefined, so long sessions stop at the
    // highest value, after about 49.7 days.
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ms);
}

// Runs at the first state message instead of at the connection, because the header and the file
// name need the map's name, which arrives with the map.
static void recorder_start(DemoRecorder* r, double now)
{
    DemoHeader header;
    header.client_version = r->client_version;
    header.server_address = r->server_address;
    header.server_name = r->server_name;
    time_t t = time(nullptr);
    struct tm local;
    log_local_time(t, &local);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    header.date = date;
    header.map_name = r->map_name;
    // Set before the file is opened and kept if that fails: the recorder does not try again at the
    // next map, and the writer ignores records while it has no file.
    r->started = true;
    r->start = now;
    r->last_flush = now;
    // A path given beforehand is used as it is, with no generated name and no pruning of the
    // folder.
    if (!r->path.empty()) {
        demo_writer_open(&r->writer, r->path.c_str(), header);
        return;
    }
    std::string path = demo_file_name(r->folder.c_str(), (long long)t, r->map_name.c_str());
    // Two games on one map within a second: the second file gets a number.
    for (int n = 2; file_exists(path.c_str()) && n < 100; n++)
        path = demo_file_name(r->folder.c_str(), (long long)t, (r->map_name + "-" + std::to_string(n)).c_str());
    // Pruning waits until the new file exists, so that it is counted against the limits and
    // protected by being passed as the one to keep.
    if (demo_writer_open(&r->writer, path.c_str(), header))
        demo_folder_prune(r->folder.c_str(), path.c_str(), r->keep_files, r->keep_bytes);
}

// A map start opens gathering, chunks collect in map_stream, and the state message closes it by
// writing one map record followed by itself. Start and gathered chunks are not stored as messages.
// Other messages are stored once recording has started, even during a later map change; before
// that they are dropped.
void demo_recorder_message(DemoRecorder* r, double now, const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    uint8_t id = data[0];
    if (id == PACKET_MAP_START) {
        PacketMapStart start;
        packet_decode(data + 1, size - 1, &start);
        r->gathering = true;
        r->map_stream.clear();
        // Only the extended form brings a checksum and a name. With the short form the cache
        // cannot be asked, and a name already known stays.
        r->map_crc_known = start.extended;
        r->map_crc = start.crc;
        if (start.extended)
            r->map_name = start.name;
        else if (r->map_name.empty())
            r->map_name = "map";
        return;
    }
    if (r->gathering && id == PACKET_MAP_CHUNK) {
        // size - 1 leaves out the id byte. A chunk that would take the map past demo_map_max is
        // not added, since parse_records refuses a longer map record.
        if (r->map_stream.size() + size - 1 <= demo_map_max)
            r->map_stream.insert(r->map_stream.end(), data + 1, data + size);
        return;
    }
    if (r->gathering && id == PACKET_STATE_DATA) {
        r->gathering = false;
        // No chunks although the checksum is known: the map did not travel over the connection, so
        // it is fetched from the cache by checksum. Without it, playback would have no map data.
        if (r->map_stream.empty() && r->map_crc_known && r->cached_map)
            r->map_stream = r->cached_map(r->cache_folder.c_str(), r->map_crc);
        if (!r->started)
            recorder_start(r, now);
        uint32_t t = demo_recorder_time(r, now);
        // The map goes before the state message, both at the same time. The reader insists that
        // the first record is a map.
        demo_writer_record(&r->writer, t, demo_kind_map, r->map_stream.data(), r->map_stream.size());
        r->map_stream.clear();
        // clear alone keeps the capacity, and a map can be large; this asks for the memory back
        // between maps.
        r->map_stream.shrink_to_fit();
        demo_writer_record(&r->writer, t, demo_kind_message, data, size);
        // The map reaches the file at once rather than with the next second's block.
        demo_writer_flush(&r->writer);
        r->last_flush = now;
        return;
    }
    if (!r->started || size > demo_message_max)
        return;
    demo_writer_record(&r->writer, demo_recorder_time(r, now), demo_kind_message, data, size);
}

void demo_recorder_local(DemoRecorder* r, double now, const DemoLocal& local)
{
    // Only changes are stored, so a record holds until the next one. Nothing is taken before the
    // start, which keeps the map first in the file, or while a new map is arriving.
    if (!r->started || r->gathering || (r->local_known && demo_local_equal(local, r->last_local)))
        return;
    r->local_known = true;
    r->last_local = local;
    uint8_t body[demo_local_size];
    demo_local_encode(local, body);
    demo_writer_record(&r->writer, demo_recorder_time(r, now), demo_kind_local, body, sizeof body);
}

// Called regularly, this limits what a crash can lose to about the last second of records. Each
// flush makes one block.
void demo_recorder_tick(DemoRecorder* r, double now)
{
    if (r->writer.file && now - r->last_flush >= 1.0) {
        demo_writer_flush(&r->writer);
        r->last_flush = now;
    }
}

// Leaves the recorder ready for another connection. The folder, path, limits and server texts stay
// as they were set.
void demo_recorder_close(DemoRecorder* r)
{
    demo_writer_close(&r->writer);
    // The fresh writer also forgets last_time and failed; otherwise the next demo's first records
    // would be lifted to the old demo's last time.
    r->writer = DemoWriter{};
    r->gathering = false;
    r->map_stream.clear();
    r->map_stream.shrink_to_fit();
    r->map_crc_known = false;
    r->map_name.clear();
    r->started = false;
    r->local_known = false;
}

void demo_folder_prune(const char* folder, const char* keep, size_t files, uintmax_t bytes)
{
    namespace fs = std::filesystem;
    struct Found {
        fs::path path;
        fs::file_time_type time;
        uintmax_t size;
    };
    std::vector<Found> found;
    std::error_code error;
    // Paths are compared in canonical form, so a relative and an absolute spelling of one file
    // match. Without a file to keep, the path is empty and matches nothing.
    fs::path kept = keep ? fs::weakly_canonical(keep, error) : fs::path();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || it->path().extension() != demo_extension)
            continue;
        Found f{it->path(), it->last_write_time(error), it->file_size(error)};
        // An entry whose size cannot be read, for instance because it was just deleted, is left
        // out. The error is cleared so that one such file does not end the listing.
        if (!error)
            found.push_back(f);
        error.clear();
    }
    // Newest first; the file being written is the newest whatever its time says.
    std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        bool ak = fs::weakly_canonical(a.path, error) == kept, bk = fs::weakly_canonical(b.path, error) == kept;
        if (ak != bk)
            return ak;
        // Equal times fall back to the file name, the higher first; generated names begin with
        // their date and time, so that is the later one.
        return a.time != b.time ? a.time > b.time : a.path.filename() > b.path.filename();
    });
    size_t count = 0;
    uintmax_t total = 0;
    for (const Found& f : found) {
        bool is_kept = fs::weakly_canonical(f.path, error) == kept;
        // The kept file always stays but uses up its share of both limits. A file that does not
        // fit is skipped without ending the search: with 100 bytes allowed and sizes 60, 50, 30
        // from newest to oldest, the 50 goes (110) and the 30 stays (90).
        if (is_kept || (count < files && total + f.size <= bytes)) {
            count++;
            total += f.size;
            continue;
        }
        if (fs::remove(f.path, error))
            log_info("demo %s removed: the folder keeps %zu demos, %ju bytes", f.path.string().c_str(), files, bytes);
    }
}

// ---- the reader -------------------------------------------------------------------------------

bool demo_is_file_name(const char* text)
{
    size_t n = text ? strlen(text) : 0, e = strlen(demo_extension);
    // The bare extension does not count as a name, null is refused, and case matters.
    return n > e && strcmp(text + n - e, demo_extension) == 0;
}

// The records of one block (its CRC already checked): false with the reason at the first
// that is not sound; the sound ones before it are listed.
static bool parse_records(Demo* demo, size_t begin, size_t end, uint32_t* last_time, std::string* why)
{
    const uint8_t* data = demo->data.data();
    size_t pos = begin;
    char text[160];
    while (pos < end) {
        size_t at = pos;
        uint32_t time_ms, length;
        // The block's end is passed as the size, so a number cannot run into the next block. At
        // least the kind byte must follow the time.
        if (!demo_varint_read(data, end, &pos, &time_ms) || pos >= end) {
            snprintf(text, sizeof text, "a record's time is cut at byte %zu", at);
            return *why = text, false;
        }
        uint8_t kind = data[pos++];
        // Comparing with what is left, instead of adding to pos, cannot overflow however large the
        // stored length is.
        if (!demo_varint_read(data, end, &pos, &length) || length > end - pos) {
            snprintf(text, sizeof text, "a record's length runs past its block at byte %zu", at);
            return *why = text, false;
        }
        // Equal times are fine, as a map and its state message share one. last_time comes from the
        // caller and so holds across blocks.
        if (time_ms < *last_time) {
            snprintf(text, sizeof text, "a record at byte %zu goes back in time (%u ms after %u ms)", at, time_ms, *last_time);
            return *why = text, false;
        }
        bool sound;
        switch (kind) {
        // A map of length 0 is sound: the recorder writes one when neither the connection nor the
        // cache supplied the map.
        case demo_kind_map: sound = length <= demo_map_max; break;
        case demo_kind_message: sound = length >= 1 && length <= demo_message_max; break;
        case demo_kind_local: sound = length == demo_local_size; break;
        default:
            snprintf(text, sizeof text, "a record of unknown kind %u at byte %zu", unsigned(kind), at);
            return *why = text, false;
        }
        if (!sound) {
            snprintf(text, sizeof text, "a record of kind %u at byte %zu has a wrong length (%u bytes)", unsigned(kind), at, length);
            return *why = text, false;
        }
        if (demo->entries.empty() && kind != demo_kind_map) {
            snprintf(text, sizeof text, "the first record (byte %zu) is not a map", at);
            return *why = text, false;
        }
        if (demo->entries.size() >= demo_records_max) {
            snprintf(text, sizeof text, "the demo holds more than %zu records; the rest is not played", demo_records_max);
            return *why = text, false;
        }
        // The entry holds the body's offset into demo->data, not a copy, so it is meaningful only
        // while those bytes stay in place.
        demo->entries.push_back({time_ms, uint32_t(pos), length, kind});
        if (kind == demo_kind_local)
            demo->has_local = true;
        *last_time = time_ms;
        pos += length;
    }
    return true;
}

// The demo of the bytes already in out->data.
static bool parse_held(Demo* out, std::string* why)
{
    // A fault in the header returns false and the demo is unusable. A fault in the blocks returns
    // true with damage set, and the entries before it remain playable.
    const uint8_t* bytes = out->data.data();
    size_t size = out->data.size();
    char text[160];
    if (size < sizeof demo_magic || memcmp(bytes, demo_magic, sizeof demo_magic) != 0) {
        *why = "not a Korvane demo";
        return false;
    }
    if (size < header_fixed) {
        *why = "the demo's header is cut short";
        return false;
    }
    if (uintmax_t(size) > demo_file_max) {
        *why = "the demo is larger than a demo may be (" + std::to_string(demo_file_max >> 30) + " GiB)";
        return false;
    }
    uint16_t version = bytes_read_u16(bytes, 8);
    // Tested before the header's CRC, so a newer file is reported as newer even if its header is
    // laid out differently.
    if (version > demo_version) {
        snprintf(text, sizeof text, "demo version %u is newer than this client reads (%u)", version, demo_version);
        *why = text;
        return false;
    }
    if (version == 0) {
        *why = "demo version 0 is not a version";
        return false;
    }
    size_t fields = bytes_read_u16(bytes, 10);
    // size is at least header_fixed here, so the subtraction cannot wrap, and the first test
    // protects the second. With 20 bytes, 8 remain after the fixed part: 4 bytes of fields leave
    // room for the CRC, 5 do not.
    if (fields > size - header_fixed || size - header_fixed - fields < 4) {
        *why = "the demo's header is cut short";
        return false;
    }
    size_t header_end = header_fixed + fields;
    if (bytes_read_u32(bytes, header_end) != crc32_of(bytes, header_end)) {
        *why = "the demo's header is damaged";
        return false;
    }
    DemoHeader& h = out->header;
    h.version = version;
    size_t pos = header_fixed;
    // The order must match demo_header_encode. Bytes left over after the sixth text are ignored.
    for (std::string* field : {&h.format, &h.client_version, &h.server_address, &h.server_name, &h.date, &h.map_name}) {
        if (!get_text(bytes, header_end, &pos, field)) {
            *why = "the demo's header is damaged";
            return false;
        }
    }
    pos = header_end + 4;
    uint32_t last_time = 0;
    while (pos < size) {
        // A recording stopped in the middle of a write can end like this; the whole blocks before
        // it are kept.
        if (size - pos < block_head) {
            snprintf(text, sizeof text, "the demo is cut short at byte %zu", pos);
            out->damage = text;
            break;
        }
        const uint8_t* data = out->data.data();
        size_t length = bytes_read_u32(data, pos);
        uint32_t crc = bytes_read_u32(data, pos + 4);
        if (length > demo_block_max) {
            snprintf(text, sizeof text, "a block at byte %zu is too long (%zu bytes)", pos, length);
            out->damage = text;
            break;
        }
        // Also keeps the CRC below from reading past the end of the data.
        if (length > size - pos - block_head) {
            snprintf(text, sizeof text, "the demo is cut short at byte %zu", pos);
            out->damage = text;
            break;
        }
        if (crc32_of(data + pos + block_head, length) != crc) {
            snprintf(text, sizeof text, "the demo is damaged at byte %zu", pos);
            out->damage = text;
            break;
        }
        std::string reason;
        // The CRC matched, yet a record is unsound. Those listed before it in the same block stay.
        if (!parse_records(out, pos + block_head, pos + block_head + length, &last_time, &reason)) {
            out->damage = reason;
            break;
        }
        pos += block_head + length;
    }
    // A file with a header and no records is accepted, but says why there is nothing to play.
    if (out->entries.empty() && out->damage.empty())
        out->damage = "the demo holds no map";
    // The time of the last sound record, so a damaged demo's length ends where its damage begins.
    out->length_ms = out->entries.empty() ? 0 : out->entries.back().time_ms;
    return true;
}

// Copies the bytes, so the caller's buffer may go afterwards. On failure out is reset and holds no
// half-read header.
bool demo_parse(const uint8_t* bytes, size_t size, Demo* out, std::string* why)
{
    *out = Demo{};
    out->data.assign(bytes, bytes + size);
    if (parse_held(out, why))
        return true;
    *out = Demo{};
    return false;
}

bool demo_load(const char* path, Demo* out, std::string* why)
{
    *out = Demo{};
    struct stat info;
    if (stat(path, &info) != 0) {
        *why = std::string("cannot open ") + path + ": " + strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *why = std::string(path) + " is not a file";
        return false;
    }
    // Checked before the buffer is sized, so an oversized file costs no memory.
    if (uintmax_t(info.st_size) > demo_file_max) {
        *why = std::string(path) + " is larger than a demo may be (" + std::to_string(demo_file_max >> 30) + " GiB)";
        return false;
    }
    FILE* file = fopen(path, "rb");
    if (!file) {
        *why = std::string("cannot open ") + path + ": " + strerror(errno);
        return false;
    }
    // Read straight into the demo: no second copy of a long file.
    out->data.resize(size_t(info.st_size));
    size_t got = out->data.empty() ? 0 : fread(out->data.data(), 1, out->data.size(), file);
    fclose(file);
    // The file may have shrunk since stat, or a read may have failed. The data is cut to what
    // arrived, and the parser reports the missing end as damage.
    out->data.resize(got);
    if (parse_held(out, why))
        return true;
    *out = Demo{};
    return false;
}
