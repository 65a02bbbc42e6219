// server_encoder.h - the map's compressed stream made on a worker thread, so that the
// server's tick never waits for the encoder. The worker keeps a copy of the map; the tick
// hands it the columns written since the last hand-over (a snapshot taken in the tick), and
// the worker applies them, writes the VXL, its CRC-32 and the zlib stream, and publishes the
// result as the latest finished encoding. Which block changes an encoding includes is
// counted: a joiner is sent the latest finished encoding and then the changes made after it.
//
// A new round's map is read and decoded on the worker too (a file of up to 33 MiB, a 64 MiB
// grid, then its encoding): the server's tick only swaps the grids once it is done.
//
// Threads: the server's thread calls every function here; the worker only touches its own
// copy, the hand-over records under its mutex and a load between its hand-over and its
// return. The worker's decodes draw from its own thread's generator (random_next).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server_map.h"

// Bytes of the map stream in each map chunk message (the last one may be shorter).
inline constexpr size_t server_map_chunk_size = 65536;

// One finished encoding of the map.
struct ServerMapEncoding {
    std::vector<uint8_t> compressed; // zlib stream of the VXL
    // The stream as the map chunk messages of a transfer, back to back: the id byte, then
    // server_map_chunk_size bytes of the stream (fewer in the last), so that a transfer sends
    // them as they lie instead of copying the stream into each message.
    std::vector<uint8_t> chunk_messages;
    uint32_t crc = 0;                // CRC-32 of the VXL
    size_t decompressed_size = 0;    // bytes of the VXL
    uint64_t changes = 0;            // block changes made when its snapshot was taken
};

// Encodes a map on the calling thread (at start-up, with no client waiting).
std::shared_ptr<const ServerMapEncoding> server_encode_now(const ServerMap& map, uint64_t changes);

struct ServerEncoder;
// Starts the worker with a copy of the map as it stands (its changed-column list is cleared).
ServerEncoder* server_encoder_start(ServerMap* map);
// Stops and joins the worker and frees it. Null is allowed.
void server_encoder_stop(ServerEncoder* encoder);
// Hands the columns written since the last hand-over to the worker when it has nothing
// waiting, with the count of changes they include; false (the columns stay listed) when a
// hand-over still waits. Copies 64 cells per column: the tick's cost grows with the edits,
// not with the map.
bool server_encoder_submit(ServerEncoder* encoder, ServerMap* map, uint64_t changes);
// The worker's copy becomes the given map as a whole (a new round reloaded it); what it
// finishes from earlier snapshots is dropped. Copies the map.
void server_encoder_reset(ServerEncoder* encoder, ServerMap* map, uint64_t changes);
// A new round's map, read and decoded by the worker. The server fills in what to load; the
// worker the rest.
struct ServerMapLoad {
    std::string path; // a map file (the rotation's), or empty for the round's own map
    // The round's own map (its VXL, or null for a server without a map file: generated from
    // world_seed as server_map_generate_start does), loaded when path is empty, or when the
    // file fails and fall_back is set.
    std::shared_ptr<const std::vector<uint8_t>> start;
    int64_t world_seed = -1;
    bool fall_back = false;
    // The round's own map's encoding when one is kept; without one its map is encoded.
    std::shared_ptr<const ServerMapEncoding> start_encoding;

    bool from_file = false;      // the file was read and decoded; file holds its bytes
    bool loaded = false;         // map holds the new round's map (the file's or its own)
    bool start_decoded = true;   // false when the round's own map no longer decodes
    std::vector<uint8_t> file;
    ServerMap map;               // its changed-column list is empty
    // The loaded map's encoding (its own copy, so that the server may set its changes).
    std::shared_ptr<ServerMapEncoding> encoding;
};
// Hands the worker a load. It runs before any hand-over of columns still waiting; once it
// has loaded a map, the worker's copy is that map and the columns waiting are dropped, so no
// columns may be handed over from the load until the loaded map is the server's.
void server_encoder_load(ServerEncoder* encoder, std::unique_ptr<ServerMapLoad> load);
// The load handed over, once the worker has done it; null before.
std::unique_ptr<ServerMapLoad> server_encoder_loaded(ServerEncoder* encoder);
// The loaded map is the server's now: encodings of the earlier map not taken yet are dropped.
// Whatever spent still holds (the server's earlier grid and bytes) is freed on the worker.
void server_encoder_adopt(ServerEncoder* encoder, std::unique_ptr<ServerMapLoad> spent);
// Frees a load's record on the worker (a load that brought no map).
void server_encoder_free(ServerEncoder* encoder, std::unique_ptr<ServerMapLoad> spent);

// The newest encoding finished since the last call, or null.
std::shared_ptr<const ServerMapEncoding> server_encoder_take(ServerEncoder* encoder);
// Whether the worker has a hand-over or a load waiting or in hand (tests wait for it to finish).
bool server_encoder_busy(ServerEncoder* encoder);
