// network_internal.h - what the network module's files share with each other (and with its
// tests): the map-transfer readers and the call sites of effects owned by modules that have
// not landed yet. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "box.h"
#include "network_packets.h"

// The camera as a message leaves it: mode 0 overview, 1 first person and 2 free flight (with
// yaw and pitch; free flight at pos), 3 following follow_id.
void network_camera(int mode, int follow_id, const Vec3* pos, float yaw, float pitch);
// Call sites of effects whose modules have not landed; each does nothing until then.
void network_fog(uint8_t red, uint8_t green, uint8_t blue);
void network_grenade(uint8_t thrower, float fuse, Vec3f pos, Vec3f velocity);
void network_debris(int x, int y, int z, int32_t color);
void network_collapse(int x, int y, int z);
void network_models_rebuild();

// The map transfer (network_map.cpp).
void read_PacketMapStart(const uint8_t* body, size_t size);
void read_PacketMapChunk(const uint8_t* body, size_t size);
// The map part of the state message: decompress, check, decode, cache; then release.
void network_map_finish();
// Drops the download buffer (a disconnect, or a transfer given up).
void network_map_release();
// Decompresses a zlib stream into out, growing it 1 MiB at a time up to limit bytes.
// False for bad data, a short stream, or output that would pass limit.
bool network_map_inflate(const uint8_t* data, size_t size, size_t limit, uint8_t** out, size_t* out_size);
