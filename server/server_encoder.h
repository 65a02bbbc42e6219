// server_encoder.h - the map's compressed stream made on a worker thread, so that the
// server's tick never waits for the encoder. The worker keeps a copy of the map; the tick
// hands it the columns written since the last hand-over (a snapshot taken in the tick), and
// the worker applies them, writes the VXL, its CRC-32 and the zlib stream, and publishes the
// result as the latest finished encoding. Which block changes an encoding includes is
// counted: a joiner is sent the latest finished encoding and then the changes made after it.
//
// Threads: the server's thread calls every function here; the worker only touches its own
// copy and the hand-over record under its mutex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "server_map.h"

// One finished encoding of the map.
struct ServerMapEncoding {
    std::vector<uint8_t> compressed; // zlib stream of the VXL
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
// The newest encoding finished since the last call, or null.
std::shared_ptr<const ServerMapEncoding> server_encoder_take(ServerEncoder* encoder);
// Whether the worker has a hand-over waiting or in hand (tests wait for it to finish).
bool server_encoder_busy(ServerEncoder* encoder);
