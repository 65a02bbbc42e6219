// network_internal.h - what the network module's files share with each other (and with its
// tests): the camera a message sets, the per-frame redraws, the map transfer and the cache.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "box.h"
#include "network_packets.h"

// The camera as a message leaves it: a CameraMode (overview, first person or free flight with
// yaw and pitch, free flight at pos; or following follow_id).
void network_camera(int mode, int follow_id, const Vec3* pos, float yaw, float pitch);
// A fog colour in force at once; its texture is redrawn at the end of the frame's service.
void network_fog(uint8_t red, uint8_t green, uint8_t blue);
// The team-coloured models are baked again in the new colours at the end of the service.
void network_models_rebuild();

// Shared by the connection (network.cpp) and the readers (network_dispatch.cpp).
// Now on the window clock, in single precision as every timer field is stored.
float network_now();
// PacketStateData messages applied (a connection's probation ends at the first).
extern uint64_t network_states_received;
// Joins seen before the team names are known wait here for the state (cleared when a game
// is left).
extern bool join_pending[256];

// The map transfer (network_map.cpp).
void read_PacketMapStart(const uint8_t* body, size_t size);
void read_PacketMapChunk(const uint8_t* body, size_t size);
// The map part of the state message: decompress, check, decode, cache; then release.
// A stream past the bounds, one that is not a map, or one whose decode stops early sets
// network_map_failure and leaves the map empty.
void network_map_finish();
// How a failed transfer empties the map: map_clear, unless a test or fuzz target that knows
// when the grid was written sets its own.
extern void (*network_map_clear_hook)();
// Decodes into map_colors the transfers have made (a cache hit or a downloaded map, whole or
// stopped early), so such a hook can tell whether the grid is still as it last cleared it.
extern uint64_t network_map_decodes;
// Why the last map download failed ("Map download failed: ..."), empty when it did not.
// network_update ends the connection with it on the server browser's notice.
extern char network_map_failure[128];
// Keeps at most network_cache_files maps and network_cache_bytes in the cache folder,
// removing the oldest first (by modification time, which a use renews) but never keep_crc.
void network_cache_prune(uint32_t keep_crc);
inline constexpr size_t network_cache_files = 64;
inline constexpr uintmax_t network_cache_bytes = uintmax_t(256) << 20;
// Drops the download buffer (a disconnect, or a transfer given up).
void network_map_release();
// The download buffer's size: whole network_map_step blocks, 0 without a transfer.
size_t network_map_download_capacity();
// Decompresses a zlib stream into out, up to limit bytes. The output starts at a size
// guessed from the input and doubles until the stream fits, so the work stays within twice
// a single pass for any size, and a typical map is decompressed once.
// False for bad data, a short stream, or output that would pass limit.
bool network_map_inflate(const uint8_t* data, size_t size, size_t limit, uint8_t** out, size_t* out_size);
