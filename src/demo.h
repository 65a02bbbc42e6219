// demo.h - the demo file: one game as the client received it, to watch again. The client
// records every game it joins, the server can record what it broadcasts; the playback
// (replay.h) reads the same files. Pure: files and bytes, no drawing, no network. Each record
// belongs to the thread that uses it (the main thread in the client, the server's thread).
//
// Layout (little-endian):
//   header   "KVDEMO\r\n", u16 version, u16 length of the fields, the fields, u32 CRC-32 of
//            the magic, version, length and fields. Fields: six texts of a u8 length and
//            their bytes - the format name, the client version, the server address, the
//            server name, the date ("%Y-%m-%d %H:%M:%S", local time) and the map name.
//            Bytes past the six texts are left for later fields and skipped.
//   blocks   u32 length, u32 CRC-32 of the records, the records. One block per flush, so a
//            file cut short (a crash, a kill) loses at most its last, unfinished block.
//   record   varint time (milliseconds since the first map ended, never decreasing), u8 kind,
//            varint length, the bytes.
// Kinds: a map (the zlib stream as it arrived), a received message (id byte first), the
// recording player's own state (DemoLocal).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vec3.h"

inline constexpr char demo_magic[8] = {'K', 'V', 'D', 'E', 'M', 'O', '\r', '\n'};
inline constexpr uint16_t demo_version = 1;
inline constexpr const char* demo_format_name = "Korvane demo";
inline constexpr const char* demo_extension = ".kvd";

enum DemoKind : uint8_t {
    demo_kind_map = 1,     // a zlib stream of a whole map, as the chunks brought it
    demo_kind_message = 2, // one message from the server, id byte first
    demo_kind_local = 3,   // the recording player's view (DemoLocal)
};

// Bounds a reader holds every length to before it takes it.
inline constexpr size_t demo_block_max = size_t(64) << 20;
inline constexpr size_t demo_message_max = size_t(1) << 20;
inline constexpr size_t demo_map_max = size_t(64) << 20;
// A file past this is refused before it is read (the demo folder keeps 2 GiB in all).
inline constexpr uintmax_t demo_file_max = uintmax_t(2) << 30;

struct DemoHeader {
    uint16_t version = demo_version;
    std::string format = demo_format_name;
    std::string client_version, server_address, server_name, date, map_name;
};

// What the recording player saw and did in a frame, client frame: where the player stood and
// looked, the tool and the buttons and keys held, the camera (its mode, position, angles and
// the player it followed) and the menu open (0 none, 1 team, 2 weapon).
struct DemoLocal {
    Vec3 pos{0, 0, 0}, orientation{1, 0, 0};
    Vec3 camera{0, 0, 0};
    float camera_yaw = 0, camera_pitch = 0;
    uint8_t camera_mode = 0, follow_id = 0;
    uint8_t tool = 0, buttons = 0, move_bits = 0, weapon = 0;
    uint8_t menu = 0;
};
inline constexpr size_t demo_local_size = 4 * 11 + 7;
void demo_local_encode(const DemoLocal& local, uint8_t out[demo_local_size]);
// False for a body of another size.
bool demo_local_decode(const uint8_t* data, size_t size, DemoLocal* out);
bool demo_local_equal(const DemoLocal& a, const DemoLocal& b);

// ---- writing -------------------------------------------------------------------------------

// Records collect in memory and reach the file as one block per flush.
struct DemoWriter {
    FILE* file = nullptr;
    std::string path;
    std::vector<uint8_t> pending; // records since the last flush
    uint64_t bytes_written = 0;   // header and blocks in the file
    uint32_t last_time = 0;
    bool failed = false;          // a write failed: the rest is dropped, the file stays sound
};
// Creates the file and writes the header. False, with a log line, when it cannot.
bool demo_writer_open(DemoWriter* writer, const char* path, const DemoHeader& header);
// Appends a record; a time before the last one is taken as the last one.
void demo_writer_record(DemoWriter* writer, uint32_t time_ms, uint8_t kind, const uint8_t* data, size_t size);
// Writes the pending records as one block and hands them to the system.
void demo_writer_flush(DemoWriter* writer);
// Flushes and closes; nothing when not open.
void demo_writer_close(DemoWriter* writer);

// The header's bytes, as the writer puts them at the top of the file.
std::vector<uint8_t> demo_header_encode(const DemoHeader& header);
// The bytes of one record, as a block holds them.
void demo_record_append(std::vector<uint8_t>* out, uint32_t time_ms, uint8_t kind, const uint8_t* data, size_t size);
// A whole block around records.
void demo_block_append(std::vector<uint8_t>* out, const uint8_t* records, size_t size);

// ---- the recorder: a game's messages into a demo --------------------------------------------

// Follows the messages of one connection as they arrive. The map transfer is gathered and
// written as one map record when the state message ends it; the file is created at the first
// map's end (named after the date, the time and the map), and times count from then.
struct DemoRecorder {
    DemoWriter writer;
    std::string folder = "demos/";       // where the file goes, ending in '/'
    std::string path;                    // when set, the file itself (the folder is not pruned)
    std::string cache_folder = "cache/"; // where a map the server did not send is read from
    // The zlib stream of a cached map (the client's, which compresses the cache file again);
    // empty when it cannot. Null: such a map is recorded empty.
    std::vector<uint8_t> (*cached_map)(const char* cache_folder, uint32_t crc) = nullptr;
    std::string client_version, server_address, server_name;
    bool gathering = false;              // between a map start and the state message
    std::vector<uint8_t> map_stream;     // the chunks of the map being sent
    bool map_crc_known = false;
    uint32_t map_crc = 0;
    std::string map_name;
    bool started = false;                // the first map ended: times run, the file exists
    double start = 0;                    // clock seconds of the first map's end
    double last_flush = 0;
    bool local_known = false;
    DemoLocal last_local;
    size_t keep_files = 100;             // the folder's bounds, held at each new file
    uintmax_t keep_bytes = uintmax_t(2) << 30;
};
// One received message (id byte first) at clock seconds now.
void demo_recorder_message(DemoRecorder* recorder, double now, const uint8_t* data, size_t size);
// The recording player's state; written only when it changed.
void demo_recorder_local(DemoRecorder* recorder, double now, const DemoLocal& local);
// Flushes when a second passed since the last flush.
void demo_recorder_tick(DemoRecorder* recorder, double now);
// Flushes and closes the file; the recorder is ready for another connection.
void demo_recorder_close(DemoRecorder* recorder);
// The time of now in the demo, in milliseconds since the first map ended (0 before it).
uint32_t demo_recorder_time(const DemoRecorder* recorder, double now);

// Keeps at most files demos and bytes in the folder, removing the oldest (by modification
// time) first; never the file at keep. Only files ending in ".kvd" count.
void demo_folder_prune(const char* folder, const char* keep, size_t files, uintmax_t bytes);
// "<folder><YYYY-MM-DD>-<HHMMSS>-<map>.kvd" for a local time, the map name reduced to
// letters, digits, '-' and '_' (empty: "map").
std::string demo_file_name(const char* folder, long long unix_time, const char* map_name);

// ---- reading ---------------------------------------------------------------------------------

struct DemoEntry {
    uint32_t time_ms;
    uint32_t offset, size; // of the record's bytes within Demo::data (a file is below 4 GiB)
    uint8_t kind;
};
// The records a reader lists at most (five days of a full server), so that a hostile file of
// tiny records cannot take more memory than the file and a few hundred MiB.
inline constexpr size_t demo_records_max = size_t(32) << 20;
struct Demo {
    std::vector<uint8_t> data; // the whole file
    DemoHeader header;
    std::vector<DemoEntry> entries; // every record of the sound part, in order
    uint32_t length_ms = 0;         // the time of the last sound record
    bool has_local = false;         // the recording player's view is in it
    // Why the records end before the file does ("" when the file ends cleanly).
    std::string damage;
};
// Reads a demo from bytes (the demo keeps its own copy). False, with the reason in *why,
// for a file that is not a demo, of a newer version, or whose header is damaged. Otherwise
// true: the sound records are listed up to the first damage, whose reason is in damage.
// Never reads outside the bytes.
bool demo_parse(const uint8_t* data, size_t size, Demo* out, std::string* why);
// The same from a file; a file that cannot be read, or is larger than demo_file_max, is
// refused with its reason.
bool demo_load(const char* path, Demo* out, std::string* why);
// Whether a text names a demo file (it ends in ".kvd").
bool demo_is_file_name(const char* text);

// The varint of the format: 7 bits a byte, low first, the top bit set on every byte but the
// last; at most 5 bytes for 32 bits. False when the bytes end first or the value passes 32 bits.
void demo_varint_append(std::vector<uint8_t>* out, uint32_t value);
bool demo_varint_read(const uint8_t* data, size_t size, size_t* pos, uint32_t* value);
